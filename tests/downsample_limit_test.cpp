// How far a layer may be downsampled: up to the factor that makes it one pixel, the same
// limit for the command line and the preview.
#include "effect/downsample_limit.h"

#include <gtest/gtest.h>

namespace shadowfx {
namespace {

TEST(DownsampleLimit, TheLargerSideMakesTheLayerOnePixel) {
  EXPECT_EQ(MaxDownsample(6, 4), 6);
  EXPECT_EQ(MaxDownsample(300, 29990), 29990);
  EXPECT_EQ(MaxDownsample(1, 1), 1);
}

TEST(DownsampleLimit, WholeNumbersFromOneToTheLimitAreTaken) {
  struct Case {
    const char* text;
    int32_t factor;  // 0: refused
  } cases[] = {
      {"1", 1}, {"6", 6}, {"7", 0}, {"0", 0}, {"2.5", 0}, {"-2", 0}, {"", 0}, {" 2", 0},
      {"99999999999", 0}, {"1e1", 0}, {"06", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t factor = -1;
    std::string cause;
    const bool ok = ParseDownsample(c.text, 6, 4, &factor, &cause);
    EXPECT_EQ(ok, c.factor != 0);
    if (ok) {
      EXPECT_EQ(factor, c.factor);
    } else {
      EXPECT_EQ(cause, std::string("'").append(c.text).append(
                           "' must be a whole number from 1 to 6, which makes the 6x4 layer one pixel"));
    }
  }
}

TEST(DownsampleLimit, AFactorPastTheLimitNamesIt) {
  std::string cause;
  EXPECT_TRUE(CheckDownsample(6, 6, 4, &cause));
  EXPECT_FALSE(CheckDownsample(7, 6, 4, &cause));
  EXPECT_EQ(cause, "7 is more than the 6x4 layer takes; 6 makes it one pixel");
  EXPECT_FALSE(CheckDownsample(0, 6, 4, &cause));
  EXPECT_EQ(cause, "0 is less than 1");
}

}  // namespace
}  // namespace shadowfx
