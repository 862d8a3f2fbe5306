// The frame step every front end renders through: a crop is the same pixels as the whole
// frame cut by hand, and values in units check and convert as the command line's do.
#include <gtest/gtest.h>

#include <cstdint>

#include "effect/controls.h"
#include "effect/effect_setup.h"
#include "effect/frame_bands.h"
#include "effect/frame_step.h"
#include "effect/layer_pixels.h"
#include "module/host/commands.h"
#include "hostsim/module.h"

namespace shadowfx {
namespace {

// A 7x5 layer, asymmetric, with soft and hard alpha and colours under alpha 0.
RgbaImage SmallLayer() {
  RgbaImage image;
  image.width = 7;
  image.height = 5;
  image.pixels.resize(7 * 5 * 4);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      uint8_t* p = image.Row(y) + x * 4;
      p[0] = uint8_t(30 * x);
      p[1] = uint8_t(50 * y);
      p[2] = uint8_t(200 - 20 * x);
      p[3] = x + y < 3 ? 0 : uint8_t(std::min(255, 40 * (x + 2 * y)));
    }
  return image;
}

// The pixel of an image at (x, y), RGBA, transparent black outside it.
std::array<uint8_t, 4> At(const FrameImage& f, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= f.width || y >= f.height) return {0, 0, 0, 0};
  const uint8_t* p = f.base + size_t(y) * f.stride + size_t(x) * 4;
  if (f.order == PixelOrder::Rgba) return {p[0], p[1], p[2], p[3]};
  return {p[1], p[2], p[3], p[0]};
}

class FrameStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string cause;
    ASSERT_TRUE(StartEffect(session, &cause)) << cause;
    handlesKept = host.LiveHandles();  // the global data's
    world = MakeLayerWorld(host, layer);
    ASSERT_NE(world, nullptr);
  }
  // Nothing of a frame's is left with the host.
  void ExpectNothingLeft() {
    EXPECT_EQ(host.LiveHandles(), handlesKept);
    EXPECT_EQ(host.LiveWorlds(), 0);
    EXPECT_EQ(host.OwnedWorlds(), 1);  // the layer's
  }
  void TearDown() override { host.FreeWorld(world); }

  FrameImage Render(FrameSettings settings, LayerPlace place = {}) {
    return RenderFrameStep(session, world, layer, settings, place);
  }

  hostsim::Host host;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Linked(FilterMain, PluginDataEntryFunction);
  hostsim::Session session{host, *module};
  RgbaImage layer = SmallLayer();
  PixelWorld* world = nullptr;
  int handlesKept = 0;
};

TEST_F(FrameStepTest, ACropIsTheWholeFrameCutByHand) {
  struct Case {
    bool composite;
    std::optional<Rgb> background;
    FrameCrop crop;
  };
  const Case cases[] = {
      {false, {}, {0, 0, 7, 5}},       // the layer's own frame, as a video frame keeps it
      {true, {}, {0, 0, 7, 5}},
      {true, {}, {-20, -3, 40, 9}},    // past the module's frame on every side
      {false, Rgb{9, 80, 200}, {2, -4, 3, 11}},
      {true, Rgb{255, 255, 255}, {-1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    FrameSettings whole;
    whole.controls.distance = 3 << 16;
    whole.controls.blur = 2 << 16;
    whole.controls.intensity = 150 << 16;
    whole.composite = c.composite;
    whole.background = c.background;
    FrameSettings cut = whole;
    cut.crop = c.crop;
    const LayerPlace place{11, -6};
    const FrameImage full = Render(whole, place);
    const FrameImage part = Render(cut, place);
    ASSERT_TRUE(full.ok()) << full.cause;
    ASSERT_TRUE(part.ok()) << part.cause;
    ASSERT_EQ(part.width, c.crop.width);
    ASSERT_EQ(part.height, c.crop.height);
    EXPECT_EQ(part.offsetX, place.x + c.crop.x);
    EXPECT_EQ(part.offsetY, place.y + c.crop.y);
    EXPECT_EQ(full.offsetX, place.x - full.frame.originX);
    EXPECT_EQ(part.opaque, c.background.has_value());
    for (int32_t y = 0; y < part.height; ++y)
      for (int32_t x = 0; x < part.width; ++x) {
        const int32_t fx = x + c.crop.x + full.frame.originX, fy = y + c.crop.y + full.frame.originY;
        std::array<uint8_t, 4> want = At(full, fx, fy);
        if (fx < 0 || fy < 0 || fx >= full.width || fy >= full.height) {
          // Outside the module's frame: nothing but the background.
          want = c.background ? std::array<uint8_t, 4>{(*c.background)[0], (*c.background)[1],
                                                        (*c.background)[2], 255}
                              : std::array<uint8_t, 4>{0, 0, 0, 0};
        }
        ASSERT_EQ(At(part, x, y), want) << "crop " << c.crop.x << "," << c.crop.y << " at " << x << "," << y;
      }
  }
  ExpectNothingLeft();
}

TEST_F(FrameStepTest, AModuleFailureIsItsMessageAndLeavesNothing) {
  host.FailNth(hostsim::Callback::NewHandle, 1, kErrOutOfMemory);
  FrameSettings settings;
  settings.controls.blur = 10 << 16;
  const FrameImage r = Render(settings);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.err, 0);
  EXPECT_FALSE(r.cause.empty());
  ExpectNothingLeft();
}

TEST_F(FrameStepTest, AStopAfterTheRenderEndsTheFrameAndLeavesNothing) {
  FrameSettings settings;
  settings.composite = true;
  settings.background = Rgb{10, 20, 30};
  host.serviceThreads = 4;
  // Without a stop the steps after the render report up to their total.
  int64_t last = -1, total = 0;
  settings.afterRender = [&](int64_t done, int64_t all) {
    EXPECT_GE(done, last);
    last = done;
    total = all;
  };
  {
    const FrameImage whole = Render(settings);
    ASSERT_TRUE(whole.ok()) << whole.cause;
    EXPECT_GT(total, 0);
    EXPECT_EQ(last, total);
  }
  // A stop at the first report, while the frame is copied out of the host's world.
  settings.afterRender = [&](int64_t, int64_t) { host.RequestStop(); };
  const FrameImage stopped = Render(settings);
  EXPECT_EQ(stopped.err, hostsim::kErrUserStop);
  EXPECT_EQ(stopped.cause, "interrupted");
  EXPECT_EQ(stopped.base, nullptr);
  ExpectNothingLeft();
}

TEST(ControlValues, CheckAndConvertAsTheCommandLineDoes) {
  hostsim::Host host;
  auto module = hostsim::Module::Linked(FilterMain, PluginDataEntryFunction);
  hostsim::Session session(host, *module);
  std::string cause;
  ASSERT_TRUE(StartEffect(session, &cause)) << cause;
  const std::vector<ParamDef>& declared = host.params;

  hostsim::Controls c;
  ASSERT_TRUE(ControlsFromValues({{1, 2, 3}, -30.5, 300, 0.1, 600}, declared, &c, &cause)) << cause;
  EXPECT_EQ(c.color.red, 1);
  EXPECT_EQ(c.color.blue, 3);
  EXPECT_EQ(c.angle, -30 * 65536 - 32768);
  EXPECT_EQ(c.distance, 300 << 16);
  EXPECT_EQ(c.blur, 6554);  // 0.1 rounded to the nearest 1/65536
  EXPECT_EQ(c.intensity, 600 << 16);
  const ControlValues back = ValuesFromControls(c);
  EXPECT_EQ(back.distance, 300);
  EXPECT_EQ(back.angle, -30.5);
  // An angle reaches the ends of what 16.16 holds, and no further (not wrapped round).
  ASSERT_TRUE(ControlsFromValues({{0, 0, 0}, -32768, 0, 0, 0}, declared, &c, &cause)) << cause;
  EXPECT_EQ(c.angle, INT32_MIN);
  ASSERT_TRUE(ControlsFromValues({{0, 0, 0}, 32767.99999, 0, 0, 0}, declared, &c, &cause)) << cause;
  EXPECT_EQ(c.angle, INT32_MAX);

  const struct {
    ControlValues values;
    const char* cause;
  } refused[] = {
      {{{0, 0, 0}, 0, 301, 0, 0}, "Distance 301 is outside the range 0 to 300"},
      {{{0, 0, 0}, 0, 0, -0.5, 0}, "Blur -0.5 is outside the range 0 to 50"},
      {{{0, 0, 0}, 0, 0, 0, 600.01}, "Intensity 600.01 is outside the range 0 to 600"},
      {{{0, 0, 0}, 1e12, 0, 0, 0}, "Angle 1e+12 is outside the range"},
      {{{0, 0, 0}, 32768, 0, 0, 0}, "Angle 32768 is outside the range -32768 to 32767.99998 degrees"},
      {{{0, 0, 0}, -32768.00001, 0, 0, 0}, "Angle -32768 is outside the range"},
  };
  for (const auto& r : refused) {
    std::string why;
    EXPECT_FALSE(ControlsFromValues(r.values, declared, &c, &why));
    EXPECT_EQ(why.rfind(r.cause, 0), 0u) << why;
  }
  ASSERT_EQ(session.GlobalSetdown(), 0);
}

}  // namespace
}  // namespace shadowfx
