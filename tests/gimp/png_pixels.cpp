/*
 * Reads PNG files into RGBA values and compares two such pictures. ReadPngPixels lets libpng bring
 * every colour type to four channels, then stores each value in 16 bits without scaling it, so
 * 8-bit files still hold 0 to 255. ComparePixels holds an export against an 8-bit reference,
 * raising the reference's values with Deepened where the export is deep. CompareVisible takes two
 * files of equal depth and skips colour that cannot be seen. Both comparisons stop at the first
 * difference and describe it.
 */
#include "png_pixels.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace gimp_test {

bool ReadPngPixels(const std::string& path, PngPixels* out, std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    *error = path + ": cannot open";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *error = "libpng: out of memory";
    return false;
  }
  PngPixels result;
  std::vector<uint8_t> bytes;
  // libpng reports an error by jumping back here, where setjmp then returns non-zero. *out is
  // written only at the very end, so a failed read leaves it as it was.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = path + ": not a readable PNG";
    return false;
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  result.width = int32_t(png_get_image_width(png, info));
  result.height = int32_t(png_get_image_height(png, info));
  // Depths 1, 2 and 4 count as 8, since png_set_expand below widens them.
  result.depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  // Palette files have the colour bit set, so even a palette of pure greys is not grey here.
  result.grey = (type & PNG_COLOR_MASK_COLOR) == 0;
  png_int_32 ox = 0, oy = 0;
  int unit = 0;
  if (png_get_oFFs(png, info, &ox, &oy, &unit)) {
    result.offset = true;
    result.offsetX = ox;
    result.offsetY = oy;
  }
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  // Opaque alpha is added only when the file has neither an alpha channel nor tRNS; png_set_expand
  // makes the alpha from tRNS itself.
  if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, result.depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  // PNG stores the high byte first. After the swap 0x1234 lies as 34 12, the order in which the
  // last loop joins each pair.
  if (result.depth == 16) png_set_swap(png);  // host order for the uint16 view below
  // Has to follow all the png_set_ calls: only then does the row size count the expanded pixels,
  // 12 bytes for three 8-bit pixels and 24 for 16-bit ones.
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  bytes.resize(rowBytes * size_t(result.height));
  std::vector<png_bytep> rows(size_t(result.height));
  for (int32_t y = 0; y < result.height; ++y) rows[size_t(y)] = bytes.data() + size_t(y) * rowBytes;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);

  const size_t count = size_t(result.width) * size_t(result.height) * 4;
  result.rgba.resize(count);
  for (size_t i = 0; i < count; ++i)
    result.rgba[i] = result.depth == 16 ? uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)) : bytes[i];
  *out = std::move(result);
  return true;
}

namespace {

// The 16-bit value an 8-bit value of channel c becomes.
int Deepened(int value, int c, Deep deep) {
  // Alpha has no curve, so it is scaled even for linear light. 257 maps the ends exactly: 255 *
  // 257 = 65535.
  if (deep != Deep::Linear16 || c == 3) return value * 257;
  const double v = value / 255.0;
  const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  // For example 10 lies on the straight part of the curve: 10 / 255 / 12.92 * 65535 = 198.9, which
  // gives 199.
  return int(std::lround(linear * 65535.0));
}

}  // namespace

std::string ComparePixels(const PngPixels& actual, const PngPixels& expected, Deep deep) {
  // Equal sizes are also what keeps At inside both arrays in the loops below.
  if (actual.width != expected.width || actual.height != expected.height)
    return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
           ", expected " + std::to_string(expected.width) + "x" + std::to_string(expected.height);
  if (expected.depth != 8) return "the reference is not 8-bit";
  if (actual.depth != (deep == Deep::No ? 8 : 16))
    return "depth " + std::to_string(actual.depth) + " is not the expected one";
  const char* names = "RGBA";
  for (int32_t y = 0; y < actual.height; ++y)
    for (int32_t x = 0; x < actual.width; ++x)
      for (int c = 0; c < 4; ++c) {
        const int a = actual.At(x, y, c), e = expected.At(x, y, c);
        // An expected 10 in linear light thus accepts 197 to 201. The two levels apply to alpha as
        // well, while Perceptual16 has to match exactly.
        const bool same = deep == Deep::No ? a == e
                          : std::abs(a - Deepened(e, c, deep)) <= (deep == Deep::Linear16 ? 2 : 0);
        if (!same)
          return std::string("pixel ") + std::to_string(x) + "," + std::to_string(y) + " " +
                 names[c] + " is " + std::to_string(a) + " at " + std::to_string(actual.depth) +
                 " bits, expected " + std::to_string(e) + " at 8 bits";
      }
  return {};
}

std::string CompareVisible(const PngPixels& actual, const PngPixels& expected) {
  if (actual.width != expected.width || actual.height != expected.height)
    return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
           ", expected " + std::to_string(expected.width) + "x" + std::to_string(expected.height);
  if (actual.depth != expected.depth || actual.grey != expected.grey)
    return "depth or colour type differs";
  const char* names = "RGBA";
  for (int32_t y = 0; y < actual.height; ++y)
    for (int32_t x = 0; x < actual.width; ++x) {
      // The expected picture's alpha decides. Alpha itself is still compared when it is 0, so a
      // pixel that shows in actual alone is caught.
      const bool seen = expected.At(x, y, 3) != 0;
      for (int c = seen ? 0 : 3; c < 4; ++c)
        if (actual.At(x, y, c) != expected.At(x, y, c))
          return std::string("pixel ") + std::to_string(x) + "," + std::to_string(y) + " " +
                 names[c] + " is " + std::to_string(actual.At(x, y, c)) + ", expected " +
                 std::to_string(expected.At(x, y, c));
    }
  return {};
}

}  // namespace gimp_test
