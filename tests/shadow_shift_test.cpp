// The whole-pixel shift the module gives the shadow, as the front ends read it from the
// module, against the plain reference's offset: toward zero on both axes, downwards
// positive, at every quarter of a turn's sides and at downsampled sizes.
#include "effect/shadow_shift.h"
#include "support/module_fixture.h"
#include "support/reference_render.h"

namespace {

class ShadowShiftTest : public ModuleTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, session.GlobalSetup());
    ASSERT_EQ(0, session.ParamsSetup());
  }
};

TEST_F(ShadowShiftTest, IsTheReferenceOffsetTowardZero) {
  const struct { double angle, distance; int32_t downsample; } cases[] = {
      {120, 5, 1},    {0, 7.5, 1},     {90, 300, 1},  {180, 2.5, 1}, {270, 11.7, 1}, {45, 0.4, 1},
      {225, 13.6, 1}, {313.3, 99, 1},  {-30, 40, 1},  {400, 40, 1},  {120, 300, 3},  {200, 21, 2},
      {135, 0, 1},    {359.99, 299.99, 4}};
  for (const auto& c : cases) {
    hostsim::Controls controls;
    controls.angle = Fixed(c.angle * 65536);
    controls.distance = Fixed(c.distance * 65536);
    controls.blur = 30 << 16;  // no part of the shift
    shadowfx::WholeShift shift;
    ErrCode err = -1;
    ASSERT_TRUE(shadowfx::ShiftOf(session, controls, c.downsample, &shift, &err)) << err;
    const ref::Offset want =
        ref::RenderOffset(controls.angle, controls.distance, 1, uint32_t(c.downsample), 1, uint32_t(c.downsample));
    EXPECT_EQ(want.xpx, shift.dx) << "angle " << c.angle << " distance " << c.distance << " 1/" << c.downsample;
    EXPECT_EQ(want.ypx, shift.dy) << "angle " << c.angle << " distance " << c.distance << " 1/" << c.downsample;
  }
  EXPECT_EQ(0, host.OwnedWorlds());  // the probe's layer and frame given back
}

}  // namespace
