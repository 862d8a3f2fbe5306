// PNG files as 8-bit straight RGBA images, with the pixel offset of an oFFs chunk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace shadowfx {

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

// The largest side a layer may have; the frame the module sizes is capped at the same.
constexpr int32_t kMaxImageSide = 30000;

// Any PNG (grey, grey+alpha, palette with or without transparency, RGB, RGBA; 1 to 16 bits)
// becomes 8-bit RGBA; an image without alpha is opaque. False with *cause set to a short
// description (no file name) when the file cannot be opened, is not a PNG, is truncated or
// corrupt, or is larger than maxSide on a side.
bool ReadPng(const std::string& path, RgbaImage* image, std::string* cause,
             int32_t maxSide = kMaxImageSide);

// What the file declares, known before any pixel memory is taken.
struct PngHeader {
  int32_t width = 0;
  int32_t height = 0;
};

// Rows done of all rows (every pass of an interlaced file counted); must not throw.
using RowProgress = std::function<void(int64_t done, int64_t total)>;

struct PngReadOptions {
  int32_t maxSide = kMaxImageSide;
  // Asked once the header is read; false (with *cause set) refuses the file before its
  // pixels are allocated. May wait.
  std::function<bool(const PngHeader&, std::string* cause)> admit;
  RowProgress progress;
};

// The same from an open stream at the start of the PNG (standard input, say); the stream
// stays open. A regular file too small for the pixels it declares is refused before they
// are allocated.
bool ReadPng(std::FILE* file, RgbaImage* image, std::string* cause, const PngReadOptions& options);

struct PngWriteOptions {
  bool opaque = false;  // written as RGB, the alpha dropped
  RowProgress progress;
};

// Writes image as 8-bit RGBA, with an oFFs chunk in pixels when image.hasOffset. The stream
// stays open; the caller flushes and closes it.
bool WritePng(std::FILE* file, const RgbaImage& image, std::string* cause,
              const PngWriteOptions& options = {});

}  // namespace shadowfx
