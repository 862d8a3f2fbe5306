// The preview renders only the part of the layer that can cast a shadow into its view:
// every view must hold what the same rectangle of the whole frame holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effect/effect_setup.h"
#include "gimp/preview.h"

namespace {

// babl once for the program: it cannot start again once it has ended.
class Babl : public testing::Environment {
 public:
  void SetUp() override { babl_init(); }
  void TearDown() override { babl_exit(); }
};
testing::Environment* const kBabl = testing::AddGlobalTestEnvironment(new Babl);

// Soft discs on transparency, in colours, for alpha with edges at every level.
shadowfx::RgbaImage Discs(int32_t w, int32_t h) {
  shadowfx::RgbaImage image;
  image.width = w;
  image.height = h;
  image.pixels.assign(size_t(w) * size_t(h) * 4, 0);
  const int discs[3][3] = {{20, 18, 14}, {w - 15, h / 2, 11}, {w / 2, h - 12, 9}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (const auto& d : discs) {
        const double r = std::hypot(x - d[0], y - d[1]);
        const int a = int(std::clamp((d[2] - r) * 64.0, 0.0, 255.0));
        uint8_t* p = image.Row(y) + size_t(x) * 4;
        if (a > p[3]) {
          p[0] = uint8_t(x * 3);
          p[1] = uint8_t(y * 5);
          p[2] = uint8_t(d[2] * 20);
          p[3] = uint8_t(a);
        }
      }
  return image;
}

TEST(PreviewView, EveryViewHoldsTheWholeFramesPixels) {
  std::string error;
  auto module = hostsim::Module::Load(SHADOWFX_MODULE_PATH, &error);
  ASSERT_TRUE(module) << error;
  hostsim::Host host;
  hostsim::Session session(host, *module);
  ASSERT_TRUE(shadowfx::StartEffect(session, &error)) << error;
  const shadowfx::RgbaImage layer = Discs(90, 70);
  const struct { double angle, distance, blur; int32_t quality, downsample; } cases[] = {
      {120, 5, 5, 1, 1}, {33, 17.3, 12, 1, 1}, {250, 40, 0, 1, 1}, {300, 9.5, 3, 0, 1},
      {90, 0, 7, 1, 1}, {120, 30, 10, 1, 3}, {200, 12.5, 6, 1, 2}};
  for (const auto& c : cases) {
    hostsim::Controls controls;
    controls.angle = Fixed(c.angle * 65536);
    controls.distance = Fixed(c.distance * 65536);
    controls.blur = Fixed(c.blur * 65536);
    const shadowfx_gimp::PreviewLayer reduced = shadowfx_gimp::ReducedLayer(layer, layer, c.downsample);
    hostsim::FrameSize frame;
    ASSERT_TRUE(shadowfx_gimp::PreviewFrame(session, reduced, controls, c.quality, &frame));
    std::vector<uint8_t> whole;
    const shadowfx_gimp::LayerLook look;
    ASSERT_TRUE(shadowfx_gimp::RenderView(session, reduced, controls, c.quality,
                                          {0, 0, frame.width, frame.height}, look, &whole, &error))
        << error;
    // Views inside the frame, at its corners, and reaching past it.
    const shadowfx_gimp::ViewRect views[] = {
        {0, 0, 7, 5}, {frame.width - 9, frame.height - 4, 9, 4}, {frame.width / 2, 3, 11, 13},
        {2, frame.height / 2, frame.width - 4, 6}, {-5, -3, 20, 12},
        {frame.width - 6, frame.height / 3, 14, 9}};
    for (const shadowfx_gimp::ViewRect& v : views) {
      std::vector<uint8_t> part;
      ASSERT_TRUE(shadowfx_gimp::RenderView(session, reduced, controls, c.quality, v, look, &part, &error))
          << error;
      for (int32_t y = 0; y < v.height; ++y)
        for (int32_t x = 0; x < v.width; ++x) {
          const int32_t fx = v.x + x, fy = v.y + y;
          uint8_t want[4] = {0, 0, 0, 0};
          if (fx >= 0 && fy >= 0 && fx < frame.width && fy < frame.height)
            std::memcpy(want, &whole[(size_t(fy) * size_t(frame.width) + size_t(fx)) * 4], 4);
          const uint8_t* got = &part[(size_t(y) * size_t(v.width) + size_t(x)) * 4];
          ASSERT_EQ(0, std::memcmp(want, got, 4))
              << "angle " << c.angle << " distance " << c.distance << " blur " << c.blur
              << " downsample " << c.downsample << ": view " << v.x << "," << v.y << " "
              << v.width << "x" << v.height << " pixel " << fx << "," << fy;
        }
    }
  }
}

// A layer near the largest side, reduced for the preview: its frame is the reduced layer's
// own, not the one frame setup's cap on full-size sides would give, and it holds the shadow
// the same content casts from a small layer.
TEST(PreviewView, AReducedLayerNearTheLargestSideShowsItsShadowInItsOwnFrame) {
  std::string error;
  auto module = hostsim::Module::Load(SHADOWFX_MODULE_PATH, &error);
  ASSERT_TRUE(module) << error;
  hostsim::Host host;
  hostsim::Session session(host, *module);
  ASSERT_TRUE(shadowfx::StartEffect(session, &error)) << error;
  // The content in the first 900 columns, a whole number of 90-pixel blocks.
  const int32_t n = 90;
  const shadowfx::RgbaImage small = Discs(900, 50);
  shadowfx::RgbaImage wide;
  wide.width = 29990;
  wide.height = 50;
  wide.pixels.assign(size_t(wide.width) * size_t(wide.height) * 4, 0);
  for (int32_t y = 0; y < wide.height; ++y) std::memcpy(wide.Row(y), small.Row(y), size_t(small.width) * 4);
  hostsim::Controls controls;
  controls.angle = Fixed(120 * 65536);
  controls.distance = Fixed(300 * 65536);
  controls.blur = Fixed(50 * 65536);
  const shadowfx_gimp::LayerLook look;
  const shadowfx_gimp::PreviewLayer reducedSmall = shadowfx_gimp::ReducedLayer(small, small, n);
  const shadowfx_gimp::PreviewLayer reducedWide = shadowfx_gimp::ReducedLayer(wide, wide, n);
  hostsim::FrameSize smallFrame, wideFrame;
  ASSERT_TRUE(shadowfx_gimp::PreviewFrame(session, reducedSmall, controls, 1, &smallFrame));
  ASSERT_TRUE(shadowfx_gimp::PreviewFrame(session, reducedWide, controls, 1, &wideFrame));
  const int32_t grown = reducedWide.cast.width - reducedSmall.cast.width;
  EXPECT_EQ(smallFrame.width + grown, wideFrame.width);
  EXPECT_EQ(smallFrame.height, wideFrame.height);
  ASSERT_EQ(smallFrame.originX, wideFrame.originX);
  ASSERT_EQ(smallFrame.originY, wideFrame.originY);
  std::vector<uint8_t> want, got;
  ASSERT_TRUE(shadowfx_gimp::RenderView(session, reducedSmall, controls, 1,
                                        {0, 0, smallFrame.width, smallFrame.height}, look, &want, &error))
      << error;
  ASSERT_TRUE(shadowfx_gimp::RenderView(session, reducedWide, controls, 1,
                                        {0, 0, wideFrame.width, wideFrame.height}, look, &got, &error))
      << error;
  ASSERT_EQ(size_t(wideFrame.width) * size_t(wideFrame.height) * 4, got.size());
  size_t shown = 0;
  for (int32_t y = 0; y < wideFrame.height; ++y)
    for (int32_t x = 0; x < wideFrame.width; ++x) {
      const uint8_t* g = &got[(size_t(y) * size_t(wideFrame.width) + size_t(x)) * 4];
      uint8_t w[4] = {0, 0, 0, 0};
      if (x < smallFrame.width) std::memcpy(w, &want[(size_t(y) * size_t(smallFrame.width) + size_t(x)) * 4], 4);
      ASSERT_EQ(0, std::memcmp(w, g, 4)) << "pixel " << x << "," << y;
      shown += g[3] != 0;
    }
  EXPECT_GT(shown, 0u);
}

}  // namespace
