// PNG files as the GIMP tests compare them: every colour type expanded to RGBA at the
// file's own depth, with the oFFs offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gimp_test {

struct PngPixels {
  int32_t width = 0, height = 0;
  int depth = 8;       // 8 or 16
  bool grey = false;   // the file held grey (with or without alpha)
  bool offset = false;  // an oFFs chunk was present
  int32_t offsetX = 0, offsetY = 0;
  std::vector<uint16_t> rgba;  // width × height × 4 values at depth
  uint16_t At(int32_t x, int32_t y, int c) const { return rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)]; }
};

// False with *error set when the file cannot be read as PNG.
bool ReadPngPixels(const std::string& path, PngPixels* out, std::string* error);

// How a deep image's layer comes out of GIMP's PNG export: 16-bit with the same sRGB
// values (times 257), or 16-bit linear light.
enum class Deep { No, Perceptual16, Linear16 };

// Empty when actual holds the 8-bit expected's pixels as deep says (linear light within
// two 16-bit levels of the sRGB curve's value). Otherwise the first difference.
std::string ComparePixels(const PngPixels& actual, const PngPixels& expected, Deep deep);

// Empty when the two files show the same picture: the same size, depth, alpha everywhere,
// and colour wherever alpha is above 0 (GIMP's export does not keep the colour under
// alpha 0 of every kind of layer). Otherwise the first difference.
std::string CompareVisible(const PngPixels& actual, const PngPixels& expected);

}  // namespace gimp_test
