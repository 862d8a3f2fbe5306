// Where effect's arithmetic puts the shadow, against the module's own renders of an opaque
// 3x3 layer: at draft, without blur, the block lies at the whole-pixel offset; at high quality
// an axis shows a fourth column (row) only where the offset has a fraction on it; with blur,
// every pixel the module draws lies within the spread. The fractions themselves against the
// plain reference's offset. (A fraction of up to 128/65536 of a pixel moves less than half a
// step of 8-bit alpha, so no render of the module's shows it: hence the arithmetic.)
#include "effect/shadow_reach.h"
#include "support/module_fixture.h"
#include "support/reference_render.h"

namespace {

class ShadowReachTest : public ModuleTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, session.GlobalSetup());
    ASSERT_EQ(0, session.ParamsSetup());
  }

  // The columns and rows of the module's render of an opaque 3x3 layer that hold alpha,
  // from the layer's top-left corner in the frame.
  struct Block {
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  };
  Block Rendered(const hostsim::Controls& controls, const hostsim::RenderSettings& render) {
    PixelWorld* layer = host.MakeWorld(3, 3);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 3; ++x) static_cast<uint8_t*>(layer->data)[y * layer->rowBytes + x * 4] = 255;
    ErrCode err = 0;
    hostsim::FrameSize frame;
    PixelWorld* out = session.RenderFrame(layer, controls, render, &err, &frame);
    host.FreeWorld(layer);
    EXPECT_NE(out, nullptr) << err;
    Block b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 0; out != nullptr && y < out->height; ++y)
      for (int32_t x = 0; x < out->width; ++x)
        if (static_cast<const uint8_t*>(out->data)[size_t(y) * size_t(out->rowBytes) + size_t(x) * 4] != 0) {
          b = {std::min(b.left, x - frame.originX), std::min(b.top, y - frame.originY),
               std::max(b.right, x - frame.originX + 1), std::max(b.bottom, y - frame.originY + 1)};
        }
    host.FreeWorld(out);
    return b;
  }
};

TEST_F(ShadowReachTest, IsWhereTheModuleRendersTheShadow) {
  const struct { double angle, distance, blur; int32_t downsample; } cases[] = {
      {120, 5, 5, 1},    {0, 7.5, 0, 1},    {90, 300, 50, 1},   {180, 2.5, 3, 1},      {270, 11.7, 9, 1},
      {45, 0.4, 0, 1},   {225, 13.6, 20, 1}, {313.3, 99, 1, 1},  {-30, 40, 7, 1},       {400, 40, 7, 1},
      {120, 300, 30, 3}, {200, 21, 12, 2},   {135, 0, 5, 1},     {359.99, 299.99, 50, 4},
      // A fraction of 113/65536 on x, and one a hair short of a whole pixel on y.
      {0.001, 100, 0, 1}, {0.1, 100, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("angle " + std::to_string(c.angle) + " distance " + std::to_string(c.distance) + " blur " +
                 std::to_string(c.blur) + " 1/" + std::to_string(c.downsample));
    hostsim::Controls controls;
    controls.angle = Fixed(c.angle * 65536);
    controls.distance = Fixed(c.distance * 65536);
    controls.blur = 0;
    hostsim::RenderSettings render;
    render.dsxDen = render.dsyDen = uint32_t(c.downsample);
    const shadowfx::ShadowShift s = shadowfx::ShadowShiftOf(controls, render);
    const ref::Offset want =
        ref::RenderOffset(controls.angle, controls.distance, 1, uint32_t(c.downsample), 1, uint32_t(c.downsample));
    EXPECT_EQ((std::vector<int32_t>{s.wholeX, s.wholeY, s.fractionX, s.fractionY}),
              (std::vector<int32_t>{want.xpx, want.ypx, want.xf, want.yf}));

    render.quality = 0;
    const Block draft = Rendered(controls, render);
    EXPECT_EQ((std::vector<int32_t>{draft.left, draft.top, draft.right, draft.bottom}),
              (std::vector<int32_t>{s.wholeX, s.wholeY, s.wholeX + 3, s.wholeY + 3}));
    render.quality = 1;
    const Block high = Rendered(controls, render);
    EXPECT_TRUE(high.right - high.left == 3 || s.fractionX != 0);
    EXPECT_TRUE(high.bottom - high.top == 3 || s.fractionY != 0);

    controls.blur = Fixed(c.blur * 65536);
    for (const int32_t quality : {0, 1}) {
      render.quality = quality;
      const shadowfx::ShadowSpread spread = shadowfx::ShadowSpreadOf(controls, render, c.downsample);
      const Block soft = Rendered(controls, render);
      EXPECT_GE(soft.left, s.wholeX - spread.x) << "quality " << quality;
      EXPECT_GE(soft.top, s.wholeY - spread.y) << "quality " << quality;
      EXPECT_LE(soft.right, s.wholeX + 3 + spread.x) << "quality " << quality;
      EXPECT_LE(soft.bottom, s.wholeY + 3 + spread.y) << "quality " << quality;
    }
  }
  EXPECT_EQ(0, host.OwnedWorlds());
}

}  // namespace
