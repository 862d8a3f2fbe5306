// What the dialog's preview shows: the layer over its shadow as the canvas will show them,
// over the frame of the whole shadow, at a downsample. Rendered through the shared frame
// step; only the part of the layer that can cast a shadow into the view goes to the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effect/frame_bands.h"
#include "effect/frame_step.h"
#include "effect/rgba_image.h"
#include "gimp/canvas_blend.h"
#include "hostsim/module.h"

namespace shadowfx_gimp {

// The layer at one downsample: what GIMP shows of it, and what casts its shadow (alpha),
// both reduced by block averages.
struct PreviewLayer {
  int32_t downsample = 1;
  shadowfx::RgbaImage visible, cast;
};
PreviewLayer ReducedLayer(const shadowfx::RgbaImage& visible, const shadowfx::RgbaImage& cast,
                          int32_t downsample);

// A rectangle of the shadow's frame, in its pixels (the layer's at the downsample).
struct ViewRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// The frame of the whole layer's shadow at the layer's downsample; false when frame setup
// fails.
bool PreviewFrame(hostsim::Session& session, const PreviewLayer& layer,
                  const hostsim::Controls& controls, int32_t quality, hostsim::FrameSize* frame);

// The view of that frame as R'G'B'A bytes, rows packed: the shadow, and the layer drawn
// over it as look says. Pixels of the view outside the frame are transparent. False with
// *error set.
// With bands (made for the session's module), a large view renders on the idle cores.
bool RenderView(hostsim::Session& session, const PreviewLayer& layer,
                const hostsim::Controls& controls, int32_t quality, const ViewRect& view,
                const LayerLook& look, std::vector<uint8_t>* rgba, std::string* error,
                shadowfx::FrameBands* bands = nullptr);

}  // namespace shadowfx_gimp
