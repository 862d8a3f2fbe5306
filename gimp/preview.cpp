#include "gimp/preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effect/controls.h"
#include "effect/frame_fit.h"
#include "effect/layer_pixels.h"
#include "gimp/effect.h"
#include "hostsim/world_guard.h"

namespace shadowfx_gimp {
namespace {

struct Span {
  int32_t from = 0, to = 0;  // [from, to)
};

Span Clip(int32_t from, int32_t to, int32_t size) { return {std::max(0, from), std::min(size, to)}; }

shadowfx::RgbaImage Part(const shadowfx::RgbaImage& image, Span xs, Span ys) {
  shadowfx::RgbaImage part;
  part.width = xs.to - xs.from;
  part.height = ys.to - ys.from;
  part.pixels.resize(size_t(part.width) * size_t(part.height) * 4);
  for (int32_t y = ys.from; y < ys.to; ++y)
    std::memcpy(part.Row(y - ys.from), image.Row(y) + size_t(xs.from) * 4, size_t(part.width) * 4);
  return part;
}

}  // namespace

PreviewLayer ReducedLayer(const shadowfx::RgbaImage& visible, const shadowfx::RgbaImage& cast,
                          int32_t downsample) {
  PreviewLayer layer;
  layer.downsample = downsample;
  layer.visible = shadowfx::Downsample(visible, downsample);
  layer.cast = shadowfx::Downsample(cast, downsample);
  return layer;
}

bool PreviewFrame(hostsim::Session& session, const PreviewLayer& layer,
                  const hostsim::Controls& controls, int32_t quality, hostsim::FrameSize* frame) {
  shadowfx::FrameSettings settings;
  settings.controls = controls;
  settings.quality = quality;
  settings.downsample = layer.downsample;
  return shadowfx::FrameFor(session, layer.cast.width, layer.cast.height, settings, frame);
}

bool RenderView(hostsim::Session& session, const PreviewLayer& layer,
                const hostsim::Controls& controls, int32_t quality, const ViewRect& view,
                const LayerLook& look, std::vector<uint8_t>* rgba, std::string* error,
                shadowfx::FrameBands* bands) {
  rgba->assign(size_t(std::max(0, view.width)) * size_t(std::max(0, view.height)) * 4, 0);
  if (view.width <= 0 || view.height <= 0) return true;
  hostsim::FrameSize frame;
  if (!PreviewFrame(session, layer, controls, quality, &frame)) {
    *error = "the module could not size the preview's frame";
    return false;
  }
  // The view in the layer's pixels, and the part of the layer that can cast a shadow into
  // it: no farther than the offset and twice Blur, with room for rounding.
  const int32_t vx = view.x - frame.originX, vy = view.y - frame.originY;
  const double n = layer.downsample;
  const int32_t reach =
      int32_t(std::ceil((shadowfx::ToUnits(controls.distance) + 2.0 * shadowfx::ToUnits(controls.blur)) / n)) + 4;
  const Span xs = Clip(vx - reach, vx + view.width + reach, layer.cast.width);
  const Span ys = Clip(vy - reach, vy + view.height + reach, layer.cast.height);

  if (xs.from < xs.to && ys.from < ys.to) {
    hostsim::Host& host = session.host;
    hostsim::WorldGuard world(host, shadowfx::MakeLayerWorld(host, Part(layer.cast, xs, ys)));
    if (world.get() == nullptr) {
      *error = "the preview is too large for the effect";
      return false;
    }
    shadowfx::FrameSettings settings;
    settings.controls = controls;
    settings.quality = quality;
    settings.downsample = layer.downsample;
    settings.crop = shadowfx::FrameCrop{vx - xs.from, vy - ys.from, view.width, view.height};
    const shadowfx::FrameImage shadow =
        shadowfx::RenderFrameStep(session, world.get(), {}, settings, {}, bands);
    if (!shadow.ok()) {
      *error = "the preview render failed: " + shadow.cause;
      return false;
    }
    for (int32_t j = 0; j < view.height; ++j)
      std::memcpy(&(*rgba)[size_t(j) * size_t(view.width) * 4], shadow.base + size_t(j) * shadow.stride,
                  size_t(view.width) * 4);
  }
  // Outside the frame the module drew nothing; the layer always lies inside it.
  const Span lx = Clip(vx, vx + view.width, layer.visible.width);
  for (int32_t j = 0; j < view.height && lx.from < lx.to; ++j) {
    const int32_t ly = vy + j;
    if (ly < 0 || ly >= layer.visible.height) continue;
    BlendOver(layer.visible.Row(ly) + size_t(lx.from) * 4,
              &(*rgba)[(size_t(j) * size_t(view.width) + size_t(lx.from - vx)) * 4],
              size_t(lx.to - lx.from), look);
  }
  return true;
}

}  // namespace shadowfx_gimp
