// Whether the module's frame holds the whole shadow: frame setup caps each side at
// kMaxImageSide, which would cut a larger shadow off without a word.
#pragma once

#include <cstdint>

#include "effect/frame_step.h"

namespace shadowfx {

// The frame (size, and the layer's origin in it) that frame setup gives a width × height
// layer (already reduced to settings.downsample), capped as the render will be (a reduced
// side the module caps gets its own extent: frame_size.h); false when frame setup fails.
bool FrameFor(hostsim::Session& session, int32_t width, int32_t height,
              const FrameSettings& settings, hostsim::FrameSize* frame);

// The size the frame of a width × height layer (already reduced to settings.downsample)
// needs before any cap, from frame setup, which reads only the layer's size.
struct FullFrame {
  int64_t width = 0;
  int64_t height = 0;
  bool Fits() const { return width <= kMaxImageSide && height <= kMaxImageSide; }
};
FullFrame FullFrameSize(hostsim::Session& session, int32_t width, int32_t height,
                        const FrameSettings& settings);

}  // namespace shadowfx
