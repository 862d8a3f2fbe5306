// What the operation's values mean for GEGL's rectangles: the settings the module renders
// with, and where the shadow can reach, so that the bounding box holds
// all of it and the region asked of the input is exactly what a rectangle's render reads.
//
// Coordinates are GEGL's: the layer's bounding box as the input gives it, the output's
// frame placed so that the layer stays where it is.
#pragma once

#include <gegl.h>

#include <cstdint>
#include <string>

#include "effect/controls.h"
#include "effect/frame_step.h"
#include "effect/shadow_reach.h"

namespace shadowfx_gegl {

// The operation's properties as plain values: the controls in their units (the colour
// already in the layer's colour space), the quality switch and what the output holds.
struct OpValues {
  shadowfx::ControlValues controls;
  bool highQuality = true;
  bool shadowAlone = false;
  bool operator==(const OpValues& o) const {
    return controls.color == o.controls.color && controls.angle == o.controls.angle &&
           controls.distance == o.controls.distance && controls.blur == o.controls.blur &&
           controls.intensity == o.controls.intensity && highQuality == o.highQuality &&
           shadowAlone == o.shadowAlone;
  }
};

struct ShadowPlan {
  // Non-empty: the layer passes through unchanged, and this line says why.
  std::string cause;
  bool ok() const { return cause.empty(); }

  shadowfx::FrameSettings settings;  // controls, quality, composite
  int32_t margin = 0;                // what a rectangle's render needs around it
  shadowfx::ShadowShift shift;       // where the shadow's pixels come from: its whole pixels
  int32_t growX = 0, growY = 0;      // the frame's size less the layer's
  int32_t originX = 0, originY = 0;  // the layer's top-left corner in the frame

  // The output's bounding box for a layer with this one.
  GeglRectangle Frame(const GeglRectangle& layer) const;
  // The part of the layer that the render of roi reads (empty when none).
  GeglRectangle Required(const GeglRectangle& layer, const GeglRectangle& roi) const;
  // The output that a change of the layer within changed alters.
  GeglRectangle Invalidated(const GeglRectangle& layer, const GeglRectangle& changed) const;
};

// The plan for these values at 1/downsample (a level of detail of GEGL's: downsample
// 2^level), worked out through the process's effect; with cause set when it cannot render
// them.
ShadowPlan MakePlan(const OpValues& values, int32_t downsample = 1);

// rect grown by m on every side; x, y moved by dx, dy; the overlap of a and b (empty, at
// a's corner, when none); the smallest rectangle holding both (either may be empty).
GeglRectangle Grown(const GeglRectangle& rect, int32_t m);
GeglRectangle Moved(const GeglRectangle& rect, int32_t dx, int32_t dy);
GeglRectangle Overlap(const GeglRectangle& a, const GeglRectangle& b);
GeglRectangle Union(const GeglRectangle& a, const GeglRectangle& b);
inline bool IsEmpty(const GeglRectangle& r) { return r.width <= 0 || r.height <= 0; }
// The pixels of a level of detail that rect covers, at least in part: GEGL's level L pixel
// (x, y) is the mean of the full-size pixels from (x·2^L, y·2^L), 2^L on a side.
GeglRectangle Reduced(const GeglRectangle& rect, int level);

}  // namespace shadowfx_gegl
