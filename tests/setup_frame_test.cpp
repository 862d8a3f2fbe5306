#include "support/module_fixture.h"

namespace {

struct FrameCase {
  double angle, distance, blur;
  int32_t layerW, layerH;
  int32_t dsNum;
  uint32_t dsDen;
  int32_t width, height, originX, originY;
};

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
  hostsim::FrameSize size;
  ASSERT_EQ(session.FrameSetup(layer, controls, s, &size), 0);
  EXPECT_EQ(size.width, c.width);
  EXPECT_EQ(size.height, c.height);
  EXPECT_EQ(size.originX, c.originX);
  EXPECT_EQ(size.originY, c.originY);
  host.FreeWorld(layer);
}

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
                      FrameCase{120, 300, 50, 14000, 10, 1, 2, 14181, 136, 25, 25}));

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
  EXPECT_EQ(size.height, 113);
  EXPECT_EQ(size.originX, 6);
  EXPECT_EQ(size.originY, 6);
  host.FreeWorld(layer);
}

}  // namespace
