// The frame a shadow needs before the cap: what frame setup gives wherever it does not cap,
// and more than the cap where it does.
#include <algorithm>

#include "effect/frame_fit.h"
#include "effect/frame_size.h"
#include "support/module_fixture.h"

namespace {

class FrameFitTest : public ModuleTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, session.GlobalSetup());
    ASSERT_EQ(0, session.ParamsSetup());
  }
  hostsim::FrameSize Setup(int32_t w, int32_t h, const shadowfx::FrameSettings& s) {
    PixelWorld* layer = host.MakeWorld(w, h);
    hostsim::RenderSettings r;
    r.quality = s.quality;
    r.dsxDen = r.dsyDen = uint32_t(s.downsample);
    hostsim::FrameSize frame;
    EXPECT_EQ(0, session.FrameSetup(layer, s.controls, r, &frame));
    host.FreeWorld(layer);
    return frame;
  }
};

TEST_F(FrameFitTest, MatchesFrameSetupBelowTheCap) {
  const struct { double angle, distance, blur; int32_t w, h, downsample; } cases[] = {
      {120, 5, 5, 61, 47, 1}, {90, 300, 50, 1, 1, 1}, {33, 7.3, 0, 640, 3, 1},
      {250, 299.5, 49.5, 17, 900, 1}, {120, 300, 50, 400, 300, 3}};
  for (const auto& c : cases) {
    shadowfx::FrameSettings s;
    s.controls.angle = Fixed(c.angle * 65536);
    s.controls.distance = Fixed(c.distance * 65536);
    s.controls.blur = Fixed(c.blur * 65536);
    s.downsample = c.downsample;
    const hostsim::FrameSize frame = Setup(c.w, c.h, s);
    const shadowfx::FullFrame full = shadowfx::FullFrameSize(session, c.w, c.h, s);
    EXPECT_EQ(frame.width, full.width) << c.w << "x" << c.h << " angle " << c.angle;
    EXPECT_EQ(frame.height, full.height) << c.w << "x" << c.h << " angle " << c.angle;
    EXPECT_TRUE(full.Fits());
    hostsim::FrameSize reduced;
    ASSERT_TRUE(shadowfx::FrameFor(session, c.w, c.h, s, &reduced));
    EXPECT_EQ(frame.width, reduced.width) << c.w << "x" << c.h << " angle " << c.angle;
    EXPECT_EQ(frame.height, reduced.height) << c.w << "x" << c.h << " angle " << c.angle;
    EXPECT_EQ(frame.originX, reduced.originX) << c.w << "x" << c.h << " angle " << c.angle;
    EXPECT_EQ(frame.originY, reduced.originY) << c.w << "x" << c.h << " angle " << c.angle;
  }
}

TEST_F(FrameFitTest, ReachesPastTheCapWhereFrameSetupCuts) {
  shadowfx::FrameSettings s;
  s.controls.angle = 90 << 16;
  s.controls.distance = 300 << 16;
  s.controls.blur = 5 << 16;
  const hostsim::FrameSize cut = Setup(29995, 47, s);
  const shadowfx::FullFrame full = shadowfx::FullFrameSize(session, 29995, 47, s);
  EXPECT_EQ(shadowfx::kMaxImageSide, cut.width);
  EXPECT_EQ(cut.height, full.height);
  // 300 to the right, one pixel of rounding room and twice Blur, half on each side.
  EXPECT_EQ(29995 + 300 + 1 + 10, full.width);
  EXPECT_FALSE(full.Fits());
  EXPECT_FALSE(shadowfx::FullFrameSize(session, 30001, 1, shadowfx::FrameSettings{}).Fits());
}

// At 1/N frame setup caps a side once N times it passes the cap, to the cap itself in
// reduced pixels: the frame the front ends size is then the side's own extent.
TEST_F(FrameFitTest, AReducedFrameAtTheCapIsItsOwnExtent) {
  const struct { int32_t w, h, downsample; } cases[] = {{14995, 50, 2}, {50, 14995, 2}, {9997, 9997, 3}, {334, 5, 90}, {29990, 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at 1/" + std::to_string(c.downsample));
    shadowfx::FrameSettings s;
    s.controls.distance = 5 << 16;
    s.controls.blur = 5 << 16;
    s.controls.angle = 120 << 16;
    s.downsample = c.downsample;
    const hostsim::FrameSize setUp = Setup(c.w, c.h, s);
    EXPECT_TRUE(setUp.width == shadowfx::kMaxImageSide || setUp.height == shadowfx::kMaxImageSide);
    const shadowfx::FullFrame full = shadowfx::FullFrameSize(session, c.w, c.h, s);
    hostsim::FrameSize frame;
    ErrCode err = 0;
    ASSERT_TRUE(shadowfx::FrameSizeOf(session, c.w, c.h, s, &frame, &err));
    EXPECT_EQ(frame.width, std::min<int64_t>(full.width, shadowfx::kMaxImageSide));
    EXPECT_EQ(frame.height, std::min<int64_t>(full.height, shadowfx::kMaxImageSide));
    EXPECT_EQ(frame.originX, setUp.originX);
    EXPECT_EQ(frame.originY, setUp.originY);
  }
}

}  // namespace
