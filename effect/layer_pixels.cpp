#include "effect/layer_pixels.h"

#include <algorithm>
#include <cstring>

namespace shadowfx {

PixelWorld* MakeLayerWorld(hostsim::Host& host, const RgbaImage& image) {
  PixelWorld* world = host.MakeWorld(image.width, image.height);
  if (world == nullptr) return nullptr;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.Row(y);
    auto* dst = reinterpret_cast<Pixel8*>(static_cast<uint8_t*>(world->data) +
                                          size_t(y) * size_t(world->rowBytes));
    for (int32_t x = 0; x < image.width; ++x, src += 4)
      dst[x] = Pixel8{src[3], src[0], src[1], src[2]};
  }
  return world;
}

RgbaImage ImageFromWorld(const PixelWorld& world) {
  return ImageFromWorldArea(world, 0, 0, world.width, world.height);
}

RgbaImage ImageFromWorldArea(const PixelWorld& world, int32_t left, int32_t top, int32_t width,
                             int32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * size_t(height) * 4, 0);
  const int32_t xs = std::max(0, left), xe = std::min(world.width, left + width);
  const int32_t ys = std::max(0, top), ye = std::min(world.height, top + height);
  for (int32_t y = ys; y < ye; ++y) {
    const auto* src = reinterpret_cast<const Pixel8*>(static_cast<const uint8_t*>(world.data) +
                                                      size_t(y) * size_t(world.rowBytes));
    uint8_t* dst = image.Row(y - top) + size_t(xs - left) * 4;
    for (int32_t x = xs; x < xe; ++x, dst += 4) {
      dst[0] = src[x].red;
      dst[1] = src[x].green;
      dst[2] = src[x].blue;
      dst[3] = src[x].alpha;
    }
  }
  return image;
}

RgbaImage Downsample(const RgbaImage& image, int32_t factor) {
  if (factor <= 1) return image;
  RgbaImage out;
  out.width = (image.width + factor - 1) / factor;
  out.height = (image.height + factor - 1) / factor;
  out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
  for (int32_t oy = 0; oy < out.height; ++oy) {
    const int32_t y0 = oy * factor, y1 = std::min(image.height, y0 + factor);
    for (int32_t ox = 0; ox < out.width; ++ox) {
      const int32_t x0 = ox * factor, x1 = std::min(image.width, x0 + factor);
      uint64_t alpha = 0, premul[3] = {0, 0, 0};
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* p = image.Row(y) + size_t(x0) * 4;
        for (int32_t x = x0; x < x1; ++x, p += 4) {
          alpha += p[3];
          for (int c = 0; c < 3; ++c) premul[c] += uint64_t(p[c]) * p[3];
        }
      }
      const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
      uint8_t* q = out.Row(oy) + size_t(ox) * 4;
      q[3] = uint8_t((alpha + n / 2) / n);
      for (int c = 0; c < 3; ++c) q[c] = alpha == 0 ? 0 : uint8_t((premul[c] + alpha / 2) / alpha);
    }
  }
  return out;
}

void OverPixel(const uint8_t top[4], const uint8_t bottom[4], uint8_t out[4]) {
  // Weights in units of 1/(255 × 255): the top's coverage, then the bottom's share of the rest.
  const uint32_t wTop = uint32_t(top[3]) * 255;
  const uint32_t wBottom = uint32_t(bottom[3]) * (255 - top[3]);
  const uint32_t total = wTop + wBottom;
  if (total == 0) {
    std::memset(out, 0, 4);
    return;
  }
  for (int c = 0; c < 3; ++c)
    out[c] = uint8_t((top[c] * wTop + bottom[c] * wBottom + total / 2) / total);
  out[3] = uint8_t((total + 127) / 255);
}

void DrawLayerOver(RgbaImage* canvas, const RgbaImage& layer, int32_t x, int32_t y) {
  const int32_t xs = std::max(0, x), xe = std::min(canvas->width, x + layer.width);
  const int32_t ys = std::max(0, y), ye = std::min(canvas->height, y + layer.height);
  for (int32_t cy = ys; cy < ye; ++cy) {
    const uint8_t* top = layer.Row(cy - y) + size_t(xs - x) * 4;
    uint8_t* dst = canvas->Row(cy) + size_t(xs) * 4;
    for (int32_t cx = xs; cx < xe; ++cx, top += 4, dst += 4) {
      uint8_t bottom[4];
      std::memcpy(bottom, dst, 4);
      OverPixel(top, bottom, dst);
    }
  }
}

void FlattenOnto(RgbaImage* image, uint8_t red, uint8_t green, uint8_t blue) {
  const uint8_t background[4] = {red, green, blue, 255};
  for (size_t i = 0; i < image->pixels.size(); i += 4) {
    uint8_t top[4];
    std::memcpy(top, &image->pixels[i], 4);
    OverPixel(top, background, &image->pixels[i]);
  }
}

}  // namespace shadowfx
