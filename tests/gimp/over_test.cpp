// The preview's drawing of the layer over its shadow, against straight-alpha "over" in
// doubles, rounded to nearest.
#include <gtest/gtest.h>

#include <cmath>

#include "gimp/preview.h"

namespace {

void Reference(const uint8_t top[4], const uint8_t bottom[4], int out[4]) {
  const double ta = top[3] / 255.0, ba = bottom[3] / 255.0;
  const double a = ta + ba * (1 - ta);
  out[3] = int(std::lround(a * 255));
  for (int c = 0; c < 3; ++c)
    out[c] = a == 0 ? 0 : int(std::lround((top[c] * ta + bottom[c] * ba * (1 - ta)) / a));
}

TEST(PreviewOver, MatchesStraightAlphaOver) {
  const uint8_t levels[] = {0, 1, 77, 128, 254, 255};
  for (uint8_t ta : levels)
    for (uint8_t ba : levels)
      for (uint8_t v : levels) {
        const uint8_t top[4] = {v, uint8_t(255 - v), 200, ta};
        const uint8_t bottom[4] = {30, v, uint8_t(255 - v), ba};
        uint8_t got[4];
        int want[4];
        shadowfx_gimp::Over(top, bottom, got);
        Reference(top, bottom, want);
        for (int c = 0; c < 4; ++c)
          EXPECT_EQ(want[c], got[c])
              << "top alpha " << int(ta) << " bottom alpha " << int(ba) << " value " << int(v)
              << " channel " << c;
      }
}

}  // namespace
