#include "effect/frame_size.h"

#include <algorithm>

namespace shadowfx {
hostsim::RenderSettings RenderSettingsFor(const FrameSettings& settings) {
  hostsim::RenderSettings render;
  render.quality = settings.quality;
  render.dsxNum = render.dsyNum = 1;
  render.dsxDen = render.dsyDen = uint32_t(settings.downsample);
  return render;
}

namespace {

PixelWorld SizeOnly(int32_t width, int32_t height) {
  PixelWorld layer{};
  layer.width = width;
  layer.height = height;
  layer.rowBytes = 4 * width;
  layer.extent = {0, 0, width, height};
  return layer;
}

}  // namespace

ErrCode SetUpFrame(hostsim::Session& session, PixelWorld* layer, const FrameSettings& settings,
                   hostsim::FrameSize* frame) {
  const hostsim::RenderSettings render = RenderSettingsFor(settings);
  ErrCode err = session.FrameSetup(layer, settings.controls, render, frame);
  const bool capped = frame->width == kMaxImageSide || frame->height == kMaxImageSide;
  if (err != 0 || settings.downsample <= 1 || !capped) return err;
  // A side grows the layer's by the same margins whatever its size, and a one-pixel layer's
  // frame is never capped.
  PixelWorld one = SizeOnly(1, 1);
  hostsim::FrameSize margins;
  if ((err = session.FrameSetup(&one, settings.controls, render, &margins)) != 0) return err;
  hostsim::FrameSize setUp;
  if ((err = session.FrameSetup(layer, settings.controls, render, &setUp)) != 0) return err;
  *frame = setUp;
  if (setUp.width == kMaxImageSide)
    frame->width = int32_t(std::min<int64_t>(kMaxImageSide, int64_t(margins.width) - 1 + layer->width));
  if (setUp.height == kMaxImageSide)
    frame->height = int32_t(std::min<int64_t>(kMaxImageSide, int64_t(margins.height) - 1 + layer->height));
  return 0;
}

bool FrameSizeOf(hostsim::Session& session, int32_t width, int32_t height, const FrameSettings& settings,
                 hostsim::FrameSize* frame, ErrCode* err) {
  PixelWorld layer = SizeOnly(width, height);
  *err = SetUpFrame(session, &layer, settings, frame);
  return *err == 0;
}

}  // namespace shadowfx
