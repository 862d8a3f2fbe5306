#include "effect/frame_fit.h"

namespace shadowfx {

bool FrameFor(hostsim::Session& session, int32_t width, int32_t height,
              const FrameSettings& settings, hostsim::FrameSize* frame) {
  PixelWorld layer{};
  layer.width = width;
  layer.height = height;
  layer.rowBytes = 4 * width;
  layer.extent = {0, 0, width, height};
  hostsim::RenderSettings render;
  render.quality = settings.quality;
  render.dsxDen = render.dsyDen = uint32_t(settings.downsample);
  return session.FrameSetup(&layer, settings.controls, render, frame) == 0;
}

FullFrame FullFrameSize(hostsim::Session& session, int32_t width, int32_t height,
                        const FrameSettings& settings) {
  // The frame grows a layer by the same margins whatever its size, and a one-pixel layer's
  // frame is never capped (its margins stay far below the cap). When frame setup fails the
  // render will report the module's error.
  hostsim::FrameSize one;
  if (!FrameFor(session, 1, 1, settings, &one)) return {width, height};
  return {int64_t(one.width) - 1 + width, int64_t(one.height) - 1 + height};
}

}  // namespace shadowfx
