#include "gimp/preview.h"

#include <algorithm>
#include <cmath>

#include "gimp/layer_world.h"

namespace shadowfx_gimp {
namespace {

GeglRectangle Intersect(const GeglRectangle& a, const GeglRectangle& b) {
  const gint x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const gint x1 = std::min(a.x + a.width, b.x + b.width);
  const gint y1 = std::min(a.y + a.height, b.y + b.height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// The crop's alpha at 1/factor of its size, each pixel its block's average; the module
// takes nothing else from the layer.
PixelWorld* ReducedAlphaWorld(hostsim::Host& host, const std::vector<uint8_t>& rgba,
                              int32_t width, int32_t height, int32_t factor) {
  const int32_t w = (width + factor - 1) / factor, h = (height + factor - 1) / factor;
  PixelWorld* world = host.MakeWorld(w, h);
  if (world == nullptr) return nullptr;
  for (int32_t oy = 0; oy < h; ++oy) {
    auto* row = reinterpret_cast<Pixel8*>(static_cast<uint8_t*>(world->data) +
                                          size_t(oy) * size_t(world->rowBytes));
    const int32_t y0 = oy * factor, y1 = std::min(height, y0 + factor);
    for (int32_t ox = 0; ox < w; ++ox) {
      const int32_t x0 = ox * factor, x1 = std::min(width, x0 + factor);
      uint32_t sum = 0;
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) sum += rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3];
      const uint32_t n = uint32_t((y1 - y0) * (x1 - x0));
      row[ox] = Pixel8{uint8_t((sum + n / 2) / n), 0, 0, 0};
    }
  }
  return world;
}

}  // namespace

void Over(const uint8_t top[4], const uint8_t bottom[4], uint8_t out[4]) {
  const uint32_t ta = top[3], ba = bottom[3] * (255u - ta);  // ba in 255ths of a level
  const uint32_t a255 = ta * 255u + ba;
  if (a255 == 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c)
    out[c] = uint8_t((top[c] * ta * 255u + bottom[c] * ba + a255 / 2) / a255);
  out[3] = uint8_t((a255 + 127) / 255);
}

bool RenderPreview(Effect& effect, gint32 drawable, const Values& values,
                   const GeglRectangle& view, int32_t downsample, bool draft,
                   std::vector<uint8_t>* rgba, std::string* error) {
  hostsim::Controls controls;
  if (!effect.ToControls(values, &controls, error)) return false;
  // Layer pixels farther than this from the view cast no shadow into it.
  const gint reach = gint(std::ceil(values.distance + 2 * values.blur)) + 2;
  const GeglRectangle bounds = {0, 0, gimp_drawable_width(drawable), gimp_drawable_height(drawable)};
  const GeglRectangle crop = Intersect(
      {view.x - reach, view.y - reach, view.width + 2 * reach, view.height + 2 * reach}, bounds);
  if (crop.width == 0 || crop.height == 0 || view.width <= 0 || view.height <= 0) {
    *error = "nothing to preview";
    return false;
  }
  std::vector<uint8_t> layer;
  if (!ReadRgba(drawable, crop, &layer, error)) return false;

  hostsim::Host& host = effect.host();
  WorldGuard source(host, ReducedAlphaWorld(host, layer, crop.width, crop.height, downsample));
  if (source.get() == nullptr) {
    *error = "the preview is too large for the effect";
    return false;
  }
  hostsim::RenderSettings settings;
  settings.quality = draft ? 0 : values.quality;
  settings.dsxDen = settings.dsyDen = uint32_t(downsample);
  hostsim::FrameSize frame;
  ErrCode err = 0;
  effect.ClearMessage();
  WorldGuard shadow(host, effect.session().RenderFrame(source.get(), controls, settings, &err, &frame));
  if (shadow.get() == nullptr || err != 0) {
    *error = "the preview render failed: " + effect.Message(err);
    return false;
  }

  const PixelWorld& out = *shadow.get();
  rgba->assign(size_t(view.width) * size_t(view.height) * 4, 0);
  for (gint j = 0; j < view.height; ++j) {
    const gint cy = view.y + j - crop.y;
    const int32_t sy = cy / downsample + frame.originY;
    for (gint i = 0; i < view.width; ++i) {
      const gint cx = view.x + i - crop.x;
      const int32_t sx = cx / downsample + frame.originX;
      uint8_t under[4] = {0, 0, 0, 0};
      if (sx >= 0 && sy >= 0 && sx < out.width && sy < out.height) {
        const Pixel8 p = reinterpret_cast<const Pixel8*>(static_cast<const uint8_t*>(out.data) +
                                                         size_t(sy) * size_t(out.rowBytes))[sx];
        under[0] = p.red;
        under[1] = p.green;
        under[2] = p.blue;
        under[3] = p.alpha;
      }
      const uint8_t* top = &layer[(size_t(cy) * size_t(crop.width) + size_t(cx)) * 4];
      Over(top, under, &(*rgba)[(size_t(j) * size_t(view.width) + size_t(i)) * 4]);
    }
  }
  return true;
}

}  // namespace shadowfx_gimp
