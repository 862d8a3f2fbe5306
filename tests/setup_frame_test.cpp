/*
 * Checks the frame that setup picks for a shadow: its size, and where the layer's corner lands in
 * it. A table of worked cases goes through one parameterised test, which turns the controls into
 * 16.16 fixed point and calls FrameSetup. Separate tests cover the margin under unequal
 * downsampling and the source of the trigonometry. The last one passes its frame on to Render,
 * since both steps have to agree on the offset.
 */
#include <numbers>
#include <ostream>

#include "support/module_fixture.h"

namespace {

struct FrameCase {
  double angle, distance, blur;
  int32_t layerW, layerH;
  int32_t dsNum;
  uint32_t dsDen;
  int32_t width, height, originX, originY;
  // The vertical downsample when it differs from the horizontal one.
  int32_t dsyNum = 0;
  // Zero means that the vertical factor equals the horizontal one. A denominator of 0 is no real
  // factor, so it can serve as the marker.
  uint32_t dsyDen = 0;
};

// GoogleTest finds this by argument-dependent lookup when it prints a case, so it must stay in
// FrameCase's namespace.
void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << "angle " << c.angle << ", distance " << c.distance << ", blur " << c.blur << ", layer " << c.layerW << "x"
      << c.layerH << ", downsample " << c.dsNum << "/" << c.dsDen;
  if (c.dsyDen != 0) *os << " by " << c.dsyNum << "/" << c.dsyDen;
  *os << " -> " << c.width << "x" << c.height << " origin " << c.originX << "," << c.originY;
}

// Cuts off anything finer than 1/65536. The table uses only whole numbers and halves, which
// convert exactly: 2.5 becomes 163840.
Fixed ToFixed(double v) { return static_cast<Fixed>(v * 65536.0); }

class SetupFrameTest : public ModuleTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SetupFrameTest, SizesTheFrameAndPlacesTheLayer) {
  const FrameCase& c = GetParam();
  PixelWorld* layer = host.MakeWorld(c.layerW, c.layerH);
  hostsim::Controls controls;
  controls.angle = ToFixed(c.angle);
  controls.distance = ToFixed(c.distance);
  controls.blur = ToFixed(c.blur);
  hostsim::RenderSettings s;
  s.dsxNum = s.dsyNum = c.dsNum;
  s.dsxDen = s.dsyDen = c.dsDen;
  if (c.dsyDen != 0) {
    s.dsyNum = c.dsyNum;
    s.dsyDen = c.dsyDen;
  }
  hostsim::FrameSize size;
  ASSERT_EQ(session.FrameSetup(layer, controls, s, &size), 0);
  EXPECT_EQ(size.width, c.width);
  EXPECT_EQ(size.height, c.height);
  EXPECT_EQ(size.originX, c.originX);
  EXPECT_EQ(size.originY, c.originY);
  host.FreeWorld(layer);
}

// The first row adds up as 100 + 4 + 10 + 1 = 115 wide and 100 + 3 + 10 + 1 = 114 high: layer,
// rounded offset, Blur 5 on both sides, one more pixel. An offset to the left or up also moves the
// origin. At the cap, 14819 + 130 + 50 + 1 = 15000 at half size, which is 30000 at full size.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, SetupFrameTest,
    ::testing::Values(FrameCase{120, 5, 5, 100, 100, 1, 1, 115, 114, 5, 5},
                      FrameCase{0, 10, 0, 100, 100, 1, 1, 101, 111, 0, 10},
                      FrameCase{90, 10, 0, 100, 100, 1, 1, 111, 101, 0, 0},
                      FrameCase{270, 10, 0, 100, 100, 1, 1, 111, 101, 10, 0},
                      FrameCase{300, 10, 0, 100, 100, 1, 1, 110, 106, 9, 5},
                      FrameCase{120, 5, 5, 100, 100, 1, 2, 108, 107, 2, 2},
                      // Nothing to move still grows the frame by a pixel each way.
                      FrameCase{120, 0, 0, 100, 100, 1, 1, 101, 101, 0, 0},
                      // The cap applies to the side at full resolution.
                      FrameCase{120, 300, 50, 29800, 10, 1, 1, 30000, 261, 50, 50},
                      FrameCase{120, 300, 50, 20000, 10, 1, 2, 30000, 136, 25, 25},
                      FrameCase{120, 300, 50, 14000, 10, 1, 2, 14181, 136, 25, 25},
                      // Exactly at the cap is not past it.
                      FrameCase{120, 300, 50, 14819, 10, 1, 2, 15000, 136, 25, 25},
                      // Half pixels go up: 2.5 gives 3, -2.5 gives -2, on both axes.
                      FrameCase{90, 2.5, 0, 100, 100, 1, 1, 104, 101, 0, 0},
                      FrameCase{270, 2.5, 0, 100, 100, 1, 1, 103, 101, 2, 0},
                      FrameCase{180, 2.5, 0, 100, 100, 1, 1, 101, 104, 0, 0},
                      FrameCase{0, 2.5, 0, 100, 100, 1, 1, 101, 103, 0, 2},
                      // Each axis its own factor, in the offset and in the cap.
                      FrameCase{120, 5, 5, 100, 100, 1, 1, 112, 109, 3, 3, 1, 2},
                      FrameCase{120, 300, 50, 10, 20000, 1, 1, 346, 30000, 37, 37, 1, 2},
                      FrameCase{120, 300, 50, 20000, 10, 1, 2, 30000, 236, 37, 37, 1, 1}));

TEST_F(ModuleTest, MarginIsTheSameOnBothAxesWithUnequalDownsampling) {
  PixelWorld* layer = host.MakeWorld(100, 100);
  hostsim::Controls controls;
  controls.distance = 0;
  controls.blur = 10 << 16;
  hostsim::RenderSettings s;
  s.dsxNum = 1;
  s.dsxDen = 1;
  s.dsyNum = 1;
  s.dsyDen = 4;
  hostsim::FrameSize size;
  ASSERT_EQ(session.FrameSetup(layer, controls, s, &size), 0);
  // margin = (1 + 0.25) / 2 * 20 = 12.5 on both axes.
  EXPECT_EQ(size.width, 113);
  // Fractions are dropped: 100 + 12.5 + 1 gives 113, and the origin is half the margin, 6.25, cut
  // to 6.
  EXPECT_EQ(size.height, 113);
  EXPECT_EQ(size.originX, 6);
  EXPECT_EQ(size.originY, 6);
  host.FreeWorld(layer);
}

// The host's own Cos and Sin place the shadow, at frame setup and at render alike.
TEST_F(ModuleTest, TheOffsetComesFromTheHostsCosAndSin) {
  static double radians = 0;
  host.cosFn = [](double r) {
    radians = r;
    return 0.5;
  };
  // The downward offset is the negated sine, so the pair gives 8 * 0.5 = 4 right and 8 * 0.25 = 2
  // down.
  host.sinFn = [](double) { return -0.25; };
  PixelWorld* layer = host.MakeWorld(10, 10);
  hostsim::Controls controls;
  controls.angle = 120 << 16;
  controls.distance = 8 << 16;
  controls.blur = 0;
  const hostsim::RenderSettings s;
  hostsim::FrameSize size;
  ASSERT_EQ(session.FrameSetup(layer, controls, s, &size), 0);
  // Angle counts clockwise from straight up, so 120 becomes 90 - 120 = -30 degrees before the
  // cosine is taken.
  EXPECT_DOUBLE_EQ(radians, -30 * std::numbers::pi / 180);
  // 4 right and 2 down, where the standard pair gives 7 and 4.
  EXPECT_EQ(size.width, 15);
  EXPECT_EQ(size.height, 13);
  PixelWorld* output = host.MakeWorld(size.width, size.height);
  ASSERT_EQ(session.Render(layer, controls, s, size, output), 0);
  ASSERT_EQ(host.copyLog.size(), 1u);
  const Rect& dst = host.copyLog[0].dst;
  EXPECT_EQ(dst.left, 4);
  EXPECT_EQ(dst.top, 2);
  host.FreeWorld(output);
  host.FreeWorld(layer);
}

}  // namespace
