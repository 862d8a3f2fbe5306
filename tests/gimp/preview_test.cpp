// The preview renders only the part of the layer that can cast a shadow into its view:
// every view must hold what the same rectangle of the whole frame holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effect/effect_setup.h"
#include "gimp/preview.h"

namespace {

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
  babl_init();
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
  babl_exit();
}

}  // namespace
