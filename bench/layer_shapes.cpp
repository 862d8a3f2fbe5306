#include "bench/layer_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

void PaintShapes(PixelWorld* world) {
  const int32_t w = world->width, h = world->height;
  const double cx = w * 0.62, cy = h * 0.45, radius = std::min(w, h) * 0.22, soft = radius * 0.35;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = static_cast<uint8_t*>(world->data) + static_cast<ptrdiff_t>(y) * world->rowBytes;
    for (int32_t x = 0; x < w; ++x) {
      double a = 0;
      // A hard-edged frame and block.
      if (x > w / 10 && x < w / 2 && y > h / 8 && y < h / 2 && (x < w / 10 + 40 || y < h / 8 + 40 || x > w / 4)) a = 1;
      // Thin bars, one and three pixels wide, like the strokes of text.
      if (y > h * 3 / 4 && y < h * 7 / 8 && (x % 9 == 0 || x % 23 < 3)) a = 1;
      // A disc whose edge fades over a third of its radius.
      const double d = std::hypot(x - cx, y - cy);
      a = std::max(a, std::clamp((radius - d) / soft, 0.0, 1.0));
      // A ramp along the bottom edge.
      if (y > h * 15 / 16) a = std::max(a, static_cast<double>(x) / w);
      uint8_t* p = row + 4 * static_cast<ptrdiff_t>(x);
      p[0] = static_cast<uint8_t>(std::lround(a * 255));
      p[1] = static_cast<uint8_t>(x * 7);
      p[2] = static_cast<uint8_t>(y * 5);
      p[3] = static_cast<uint8_t>((x ^ y) & 0xFF);
    }
  }
}
