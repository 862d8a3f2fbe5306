/*
 * Moves pixels between world memory, with its row padding and 8- or 16-bit channels, and the
 * packed reference images the tests compare. Reading and writing share one address calculation, so
 * both follow the world's own depth and row stride. Random images supply input, and the comparison
 * reports the first differing sample.
 */
#include "tests/support/test_host.h"

#include <cstring>

namespace testhost {

namespace {

int32_t PixelBytes(const PixelWorld& w) { return WorldIsDeep(w) ? 8 : 4; }

// Rows advance by rowBytes, not by width, which steps over padding: in a deep world with 40-byte
// rows, pixel (3, 2) starts at byte 2 * 40 + 3 * 8 = 104.
uint8_t* PixelAt(const PixelWorld& w, int32_t x, int32_t y) {
  return static_cast<uint8_t*>(w.data) + static_cast<ptrdiff_t>(y) * w.rowBytes +
         static_cast<ptrdiff_t>(x) * PixelBytes(w);
}

}  // namespace

VectorWorld::VectorWorld(int32_t width, int32_t height, bool deep, int32_t paddingBytes, uint8_t fill) {
  world.flags = deep ? kWorldDeep : 0;
  world.rowBytes = width * (deep ? 8 : 4) + paddingBytes;
  world.width = width;
  world.height = height;
  world.extent = {0, 0, width, height};
  // One spare byte so that data is never null, even for an empty world.
  mem.assign(static_cast<size_t>(world.rowBytes) * height + 1, fill);
  // Taken only after the buffer has its final size, since assign may reallocate it.
  world.data = mem.data();
}

ref::Image ReadWorld(const PixelWorld& w) {
  ref::Image img(w.width, w.height);
  for (int32_t y = 0; y < w.height; ++y) {
    for (int32_t x = 0; x < w.width; ++x) {
      const uint8_t* p = PixelAt(w, x, y);
      for (int c = 0; c < 4; ++c) {
        if (WorldIsDeep(w)) {
          uint16_t v;
          // Copied bytewise because an odd padding size can leave 16-bit samples on odd addresses.
          std::memcpy(&v, p + 2 * c, 2);
          img.at(x, y, c) = v;
        } else {
          img.at(x, y, c) = p[c];
        }
      }
    }
  }
  return img;
}

// The world's size drives the loops, so img must be at least as wide and high. Values are cut to
// the channel's width (300 becomes 44 in 8 bits), and padding bytes stay untouched.
void WriteWorld(PixelWorld& w, const ref::Image& img) {
  for (int32_t y = 0; y < w.height; ++y) {
    for (int32_t x = 0; x < w.width; ++x) {
      uint8_t* p = PixelAt(w, x, y);
      for (int c = 0; c < 4; ++c) {
        if (WorldIsDeep(w)) {
          const uint16_t v = static_cast<uint16_t>(img.at(x, y, c));
          std::memcpy(p + 2 * c, &v, 2);
        } else {
          p[c] = static_cast<uint8_t>(img.at(x, y, c));
        }
      }
    }
  }
}

ref::Image RandomImage(int32_t width, int32_t height, bool deep, std::mt19937& rng) {
  // Both bounds are inclusive, so full-scale values occur too.
  std::uniform_int_distribution<uint32_t> value(0, deep ? 65535u : 255u);
  ref::Image img(width, height);
  for (uint32_t& v : img.px) v = value(rng);
  return img;
}

::testing::AssertionResult SameImage(const ref::Image& got, const ref::Image& want) {
  // Sizes must agree first, because the loops below index both images by got's dimensions.
  if (got.width != want.width || got.height != want.height)
    return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height << ", want "
                                         << want.width << "x" << want.height;
  for (int32_t y = 0; y < got.height; ++y)
    for (int32_t x = 0; x < got.width; ++x)
      for (int c = 0; c < 4; ++c)
        if (got.at(x, y, c) != want.at(x, y, c))
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << c << ": "
                                               << got.at(x, y, c) << ", want " << want.at(x, y, c);
  return ::testing::AssertionSuccess();
}

}  // namespace testhost
