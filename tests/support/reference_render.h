// A plain reference of the sub-pixel shift and of the whole render, written for clarity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/host/types.h"

namespace ref {

// Pixels of four channels (alpha, red, green, blue), row after row; 8- or 16-bit values.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> px;  // 4 per pixel

  Image() = default;
  Image(int32_t w, int32_t h) : width(w), height(h), px(static_cast<size_t>(w) * h * 4, 0) {}
  uint32_t& at(int32_t x, int32_t y, int c) { return px[(static_cast<size_t>(y) * width + x) * 4 + c]; }
  uint32_t at(int32_t x, int32_t y, int c) const {
    return px[(static_cast<size_t>(y) * width + x) * 4 + c];
  }
  bool operator==(const Image&) const = default;
};

// One channel of a line moved by amount (16.16 pixels): with amount = n + f/65536, n whole,
// 0 <= f < 65536, out[i] = floor((in[i-n-1]·f + in[i-n]·(65536-f) + 32768) / 65536), values
// outside the line being 0.
std::vector<uint32_t> ShiftLine(const std::vector<uint32_t>& line, int32_t amount);

// Rows 0..rows-1 moved by horizontal, then columns 0..columns-1 of that moved by vertical.
// The whole shift is ShiftImage(img, h, v, height, width).
Image ShiftImage(const Image& img, int32_t horizontal, int32_t vertical, int32_t rows, int32_t columns);

// The render's offset: 16.16 rightwards and downwards, whole pixels toward zero, fractions.
struct Offset {
  int32_t x16, ny16;
  int32_t xpx, ypx;
  int32_t xf, yf;
};
Offset RenderOffset(int32_t angle, int32_t distance, int32_t dsxNum, uint32_t dsxDen, int32_t dsyNum,
                    uint32_t dsyDen);

struct RenderCase {
  Image layer;  // 8-bit
  int32_t outWidth = 0, outHeight = 0;
  int32_t originX = 0, originY = 0;
  Pixel8 color{255, 0, 0, 0};
  int32_t angle = 0, distance = 0, blur = 0, intensity = 0;  // 16.16 control values
  int32_t quality = 1;
  int32_t dsxNum = 1, dsyNum = 1;
  uint32_t dsxDen = 1, dsyDen = 1;
};

// Clear; the layer's pixels placed at origin + whole offset, those outside the output
// dropped; at quality 1 the fractional shift; the blur of the alpha when Blur is not 0; red,
// green and blue of the colour everywhere.
Image Render(const RenderCase& c);

}  // namespace ref
