#include "effect/shadow_shift.h"

namespace shadowfx {

bool ShiftOf(hostsim::Session& session, const hostsim::Controls& controls, int32_t downsample, WholeShift* shift,
             ErrCode* err) {
  hostsim::Host& host = session.host;
  host.Activate();
  hostsim::Controls probe = controls;
  probe.blur = 0;
  hostsim::RenderSettings render;
  render.quality = 0;
  render.dsxDen = render.dsyDen = uint32_t(downsample > 0 ? downsample : 1);
  PixelWorld* layer = host.MakeWorld(1, 1);
  if (layer == nullptr) {
    *err = kErrOutOfMemory;
    return false;
  }
  static_cast<uint8_t*>(layer->data)[0] = 255;  // alpha first
  hostsim::FrameSize frame;
  PixelWorld* output = session.RenderFrame(layer, probe, render, err, &frame);
  host.FreeWorld(layer);
  if (output == nullptr) return false;
  // The one pixel with alpha lies at the layer's origin plus the shift.
  bool found = false;
  for (int32_t y = 0; y < output->height && !found; ++y) {
    const auto* row = static_cast<const uint8_t*>(output->data) + size_t(y) * size_t(output->rowBytes);
    for (int32_t x = 0; x < output->width; ++x) {
      if (row[size_t(x) * 4] != 0) {
        shift->dx = x - frame.originX;
        shift->dy = y - frame.originY;
        found = true;
        break;
      }
    }
  }
  host.FreeWorld(output);
  // The frame always holds the shifted pixel; a module that drew nothing has failed.
  if (!found) *err = kErrBadWorld;
  return found;
}

}  // namespace shadowfx
