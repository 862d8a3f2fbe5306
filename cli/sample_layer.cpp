/*
 * Paints shapes over one another into a float canvas of premultiplied colour, then converts the
 * result to 8-bit pixels with straight alpha. Each shape is a colour and a coverage function that
 * Paint calls for every pixel. The order of the Paint calls matters, as later shapes cover earlier
 * ones.
 */
#include "cli/sample_layer.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace shadowfx {
namespace {

struct Canvas {
  int32_t width, height;
  std::vector<float> premul;  // red, green, blue, alpha; premultiplied

  // Puts colour over every pixel with the coverage cover(x, y) gives for its centre area.
  void Paint(const float rgb[3], const std::function<float(float, float)>& cover) {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const float a = std::clamp(cover(float(x), float(y)), 0.0f, 1.0f);
        if (a <= 0) continue;
        float* p = &premul[(size_t(y) * size_t(width) + size_t(x)) * 4];
        // Source-over: what is beneath keeps the share 1 - a. Half coverage over an opaque pixel
        // gives alpha 0.5 + 1 * 0.5 = 1.
        for (int c = 0; c < 3; ++c) p[c] = rgb[c] * a + p[c] * (1 - a);
        p[3] = a + p[3] * (1 - a);
      }
    }
  }
};

float Distance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  // Clamping t measures to the nearer end beyond the segment, which rounds the stroke's ends. The
  // two ends must differ, else this divides by zero.
  const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace

RgbaImage MakeSampleLayer(int32_t width, int32_t height) {
  Canvas canvas{width, height, std::vector<float>(size_t(width) * size_t(height) * 4, 0.0f)};
  const float w = float(width), h = float(height), unit = float(std::min(width, height));

  // Soft radial gradient, top right.
  const float green[3] = {0.30f, 0.80f, 0.45f};
  canvas.Paint(green, [&](float x, float y) {
    // r counts in radii from the pixel's centre. Halfway out coverage is 0.25; without the test
    // for r >= 1 the square would grow again outside.
    const float r = std::hypot(x + 0.5f - 0.78f * w, y + 0.5f - 0.30f * h) / (0.24f * unit);
    return r >= 1 ? 0.0f : (1 - r) * (1 - r);
  });

  // Opaque rectangle and triangle with hard edges: whole pixels in or out.
  const float orange[3] = {0.92f, 0.48f, 0.15f};
  // Whole-number bounds, the far one excluded: a width of 110 fills columns 7 to 39.
  const float x0 = std::floor(0.07f * w), x1 = std::floor(0.37f * w);
  const float y0 = std::floor(0.10f * h), y1 = std::floor(0.50f * h);
  canvas.Paint(orange, [&](float x, float y) {
    return x >= x0 && x < x1 && y >= y0 && y < y1 ? 1.0f : 0.0f;
  });
  const float red[3] = {0.80f, 0.20f, 0.25f};
  canvas.Paint(red, [&](float x, float y) {
    // u and v run along the legs from the right-angled corner; u + v = 1 is the long side.
    const float u = (x + 0.5f - 0.25f * w) / (0.20f * unit), v = (y + 0.5f - 0.30f * h) / (0.30f * unit);
    return u >= 0 && v >= 0 && u + v <= 1 ? 1.0f : 0.0f;
  });

  // Anti-aliased disc: coverage from 4 × 4 samples per pixel.
  const float blue[3] = {0.20f, 0.43f, 0.90f};
  const float cx = 0.52f * w, cy = 0.62f * h, radius = 0.21f * unit;
  canvas.Paint(blue, [&](float x, float y) {
    int inside = 0;
    for (int sy = 0; sy < 4; ++sy)
      for (int sx = 0; sx < 4; ++sx)
        inside += std::hypot(x + (sx + 0.5f) / 4 - cx, y + (sy + 0.5f) / 4 - cy) <= radius;
    return inside / 16.0f;
  });

  // Strokes like lettering, bottom left: an F and an X.
  const float ink[3] = {0.96f, 0.95f, 0.88f};
  const float s = 0.13f * unit, ox = 0.08f * w, oy = 0.66f * h, pen = 0.022f * unit;
  // Each stroke is x, y of its start and its end, in units of s with y downwards.
  const float strokes[][4] = {{0, 0, 0, 2},       {0, 0, 1, 0},         {0, 1, 0.8f, 1},
                              {1.5f, 0, 2.7f, 2}, {2.7f, 0, 1.5f, 2}};
  for (const auto& k : strokes) {
    canvas.Paint(ink, [&](float x, float y) {
      const float d = Distance(x + 0.5f, y + 0.5f, ox + k[0] * s, oy + k[1] * s, ox + k[2] * s,
                               oy + k[3] * s);
      // pen is half the stroke's width. Coverage falls from 1 to 0 between pen - 0.5 and pen +
      // 0.5, and Paint clamps the rest.
      return pen + 0.5f - d;
    });
  }

  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(canvas.premul.size());
  for (size_t i = 0; i < canvas.premul.size(); i += 4) {
    const float a = canvas.premul[i + 3];
    image.pixels[i + 3] = uint8_t(std::lround(a * 255));
    // The alpha byte must be set first: where it is 0 the colour is 0 too, which also avoids
    // dividing by a zero alpha.
    for (int c = 0; c < 3; ++c)
      image.pixels[i + size_t(c)] =
          image.pixels[i + 3] == 0 ? 0 : uint8_t(std::lround(std::clamp(canvas.premul[i + size_t(c)] / a, 0.0f, 1.0f) * 255));
  }
  return image;
}

}  // namespace shadowfx
