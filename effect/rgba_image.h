// Images as the front ends hold them. Conventions, once for every front end:
// - RgbaImage rows are red, green, blue, alpha bytes, straight (not premultiplied) alpha,
//   no padding; an image without alpha is opaque.
// - An offset places the image's top-left corner on its canvas, in the image's own pixels.
// - The module's worlds hold alpha, red, green, blue (PixelOrder::Argb).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace shadowfx {

using Rgb = std::array<uint8_t, 3>;

struct RgbaImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // rows of red, green, blue, alpha; no padding
  // Where the image's top-left corner lies relative to the canvas it belongs to.
  bool hasOffset = false;
  int32_t offsetX = 0;
  int32_t offsetY = 0;

  uint8_t* Row(int32_t y) { return pixels.data() + size_t(y) * size_t(width) * 4; }
  const uint8_t* Row(int32_t y) const { return pixels.data() + size_t(y) * size_t(width) * 4; }
};

// Rows of RGBA pixels laid out as RgbaImage's, held by someone else (a video host's frame),
// `stride` bytes apart.
struct RgbaRows {
  uint8_t* base = nullptr;
  size_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* Row(int32_t y) const { return base + size_t(y) * stride; }
};
struct ConstRgbaRows {
  const uint8_t* base = nullptr;
  size_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* Row(int32_t y) const { return base + size_t(y) * stride; }
};

// The largest side a layer may have; the frame the module sizes is capped at the same.
constexpr int32_t kMaxImageSide = 30000;

// Byte order of a 4-byte pixel in memory: Rgba as in the file, Argb as in a host's 8-bit
// world (alpha, red, green, blue).
enum class PixelOrder { Rgba, Argb };

}  // namespace shadowfx
