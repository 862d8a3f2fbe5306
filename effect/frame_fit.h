// Whether the module's frame holds the whole shadow: frame setup caps each side at
// kMaxImageSide, which would cut a larger shadow off without a word.
#pragma once

#include <cstdint>

#include "effect/frame_step.h"

namespace shadowfx {

// The frame (size, and the layer's origin in it) that frame setup gives a width × height
// layer (already reduced to settings.downsample), capped as the render will be; false when
// frame setup fails.
bool FrameFor(hostsim::Session& session, int32_t width, int32_t height,
              const FrameSettings& settings, hostsim::FrameSize* frame);

// The frame (size and origin) frame setup gives a width × height layer (already reduced to
// settings.downsample) as it would be without its cap. The cap weighs a side times the
// downsample against kMaxImageSide and makes a side past it kMaxImageSide reduced pixels, so
// that a reduced layer near the largest side gets a frame many times its shadow's. Grown
// from a one-pixel layer's frame, as FullFrameSize; FrameFor's where even that one is
// capped. False when frame setup fails.
bool ReducedFrameFor(hostsim::Session& session, int32_t width, int32_t height,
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
