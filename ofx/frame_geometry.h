// Where the module's frame, the shadow and the layer lie in OpenFX's pixel coordinates
// (y up, a rectangle's x2 and y2 exclusive), and the inverse: which source pixels a render
// window needs. The module's frame runs top-down from its top-left corner; the layer's
// top-left corner sits at the frame's origin.
#pragma once

#include <cstdint>

#include "effect/shadow_reach.h"
#include "effect/tile_layout.h"
#include "hostsim/module.h"

namespace shadowfx_ofx {

struct PixelRect {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool Empty() const { return x1 >= x2 || y1 >= y2; }
  int32_t Width() const { return x2 - x1; }
  int32_t Height() const { return y2 - y1; }
  bool operator==(const PixelRect&) const = default;
};
PixelRect Intersect(const PixelRect& a, const PixelRect& b);
// The smallest rectangle holding both (an empty one holds nothing).
PixelRect Union(const PixelRect& a, const PixelRect& b);

// How the module renders at a render scale: the scale as its downsample factor 1/N when
// both axes are 1/N for one whole N (byte for byte `shadowfx render --downsample N`), else
// full size with Distance and Blur multiplied by the mean of the two scales.
struct ModuleScale {
  hostsim::RenderSettings render;
  int32_t downsample = 1;     // N, for the blur's reach
  double controlScale = 1;    // Distance and Blur multiplied by this before the module
};
ModuleScale ScaleFor(double scaleX, double scaleY, int32_t quality);
// The controls the module is given at that scale.
hostsim::Controls ScaledControls(const hostsim::Controls& controls, const ModuleScale& scale);

struct Placement {
  PixelRect layer;            // the source's region of definition, in pixels
  hostsim::FrameSize frame;   // the module's frame for it
  shadowfx::ShadowShift shift;
  shadowfx::ShadowSpread spread;
  int32_t margin = 0;         // what a piece of the frame needs around it (band_margin.h)
  bool composite = true;      // the layer drawn over its shadow

  // The frame's left edge and top edge (exclusive) in pixel coordinates.
  int32_t FrameLeft() const { return layer.x1 - frame.originX; }
  int32_t FrameTop() const { return layer.y2 + frame.originY; }
  PixelRect FrameRect() const;
  // Where the output can differ from transparent: the shadow's reach within the frame,
  // with the layer when it is drawn over.
  PixelRect Definition() const;
  // The source pixels a render of window needs (empty when none).
  PixelRect SourceNeeded(const PixelRect& window) const;

  // A rectangle in pixel coordinates as the frame's rows and columns, within the frame.
  shadowfx::TileRect ToFrame(const PixelRect& r) const;
  // What a piece of the frame renders: own grown by the margin, within the frame.
  shadowfx::TileRect WorldOf(const shadowfx::TileRect& own) const;
  // The layer's rows and columns (from its top-left corner) whose shadow falls in world, and
  // the layer's own in own, within the layer.
  shadowfx::TileRect LayerUnder(const shadowfx::TileRect& world) const;
  shadowfx::TileRect LayerIn(const shadowfx::TileRect& own) const;
  // The layer's rows and columns as pixel coordinates.
  PixelRect LayerToPixels(const shadowfx::TileRect& r) const;
};

}  // namespace shadowfx_ofx
