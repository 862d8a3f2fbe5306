// The frame the module asks for a layer of a given size, worked out before any pixel
// exists (frame setup reads only the layer's size), so that a front end can weigh the
// frame's memory first.
#pragma once

#include <cstdint>

#include "effect/frame_step.h"
#include "hostsim/module.h"

namespace shadowfx {

// width x height is the layer already reduced to settings.downsample. False with *err set
// when frame setup fails.
bool FrameSizeOf(hostsim::Session& session, int32_t width, int32_t height, const FrameSettings& settings,
                 hostsim::FrameSize* frame, ErrCode* err);

}  // namespace shadowfx
