#include "effect/frame_size.h"

namespace shadowfx {

bool FrameSizeOf(hostsim::Session& session, int32_t width, int32_t height, const FrameSettings& settings,
                 hostsim::FrameSize* frame, ErrCode* err) {
  PixelWorld layer{};
  layer.width = width;
  layer.height = height;
  layer.rowBytes = 4 * width;
  layer.extent = {0, 0, width, height};
  hostsim::RenderSettings render;
  render.quality = settings.quality;
  render.dsxNum = render.dsyNum = 1;
  render.dsxDen = render.dsyDen = uint32_t(settings.downsample);
  *err = session.FrameSetup(&layer, settings.controls, render, frame);
  return *err == 0;
}

}  // namespace shadowfx
