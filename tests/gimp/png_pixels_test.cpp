// What the GIMP tests count as the same picture: alpha everywhere, colour only where it
// can be seen.
#include <gtest/gtest.h>

#include "png_pixels.h"

namespace gimp_test {
namespace {

PngPixels TwoPixels(std::vector<uint16_t> rgba) {
  PngPixels p;
  p.width = 2;
  p.height = 1;
  p.rgba = std::move(rgba);
  return p;
}

TEST(CompareVisible, CountsColourOnlyUnderAlphaAboveZero) {
  const PngPixels base = TwoPixels({1, 1, 0, 0, 10, 20, 30, 255});
  const struct {
    const char* what;
    std::vector<uint16_t> rgba;
    bool same;
  } cases[] = {
      {"the same", {1, 1, 0, 0, 10, 20, 30, 255}, true},
      {"other colour under alpha 0", {97, 0, 0, 0, 10, 20, 30, 255}, true},
      {"other colour under alpha 255", {1, 1, 0, 0, 10, 21, 30, 255}, false},
      {"other alpha", {1, 1, 0, 1, 10, 20, 30, 255}, false},
      {"alpha 0 where it was seen", {1, 1, 0, 0, 10, 20, 30, 0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.same, CompareVisible(TwoPixels(c.rgba), base).empty()) << c.what;
  PngPixels wider = base;
  wider.width = 1;
  wider.rgba.resize(4);
  EXPECT_NE("", CompareVisible(wider, base));
}

}  // namespace
}  // namespace gimp_test
