// The frame the module asks for a layer of a given size, worked out before any pixel
// exists (frame setup reads only the layer's size), so that a front end can weigh the
// frame's memory first; and frame setup itself, as every render here does it.
#pragma once

#include <cstdint>

#include "effect/frame_step.h"
#include "hostsim/module.h"

namespace shadowfx {

// The quality and the 1/N the module is told.
hostsim::RenderSettings RenderSettingsFor(const FrameSettings& settings);

// Frame setup of layer (already reduced to settings.downsample). At 1/N the module caps a
// side whose size times N passes kMaxImageSide to kMaxImageSide reduced pixels, N times the
// full-size cap and past the frame's own extent, which would be left empty: such a side is
// given its extent instead (still at most kMaxImageSide). The module's frame setup for the
// layer is the last call it gets, as a render follows it.
ErrCode SetUpFrame(hostsim::Session& session, PixelWorld* layer, const FrameSettings& settings,
                   hostsim::FrameSize* frame);

// width x height is the layer already reduced to settings.downsample. False with *err set
// when frame setup fails.
bool FrameSizeOf(hostsim::Session& session, int32_t width, int32_t height, const FrameSettings& settings,
                 hostsim::FrameSize* frame, ErrCode* err);

}  // namespace shadowfx
