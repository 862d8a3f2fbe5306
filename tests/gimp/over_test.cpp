// The preview's drawing of the layer over its shadow, as GIMP's canvas draws a layer in
// Normal mode: against the same mix in doubles, in linear light or perceptual values,
// with the sRGB curve written out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "gimp/canvas_blend.h"

namespace {

double ToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double FromLinear(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

void Reference(const uint8_t top[4], const uint8_t bottom[4], bool linear, double opacity, int out[4]) {
  auto in = [&](uint8_t v) { return linear ? ToLinear(v / 255.0) : v / 255.0; };
  const double ta = top[3] / 255.0 * opacity, ba = bottom[3] / 255.0;
  const double a = ta + ba - ta * ba;
  for (int c = 0; c < 3; ++c) {
    const double mixed = a == 0 ? in(bottom[c]) : in(top[c]) * (ta / a) + in(bottom[c]) * (1 - ta / a);
    out[c] = int(std::lround((linear ? FromLinear(mixed) : mixed) * 255));
  }
  out[3] = int(std::lround(a * 255));
}

TEST(PreviewOver, MixesAsGimpDrawsNormalLayers) {
  babl_init();
  const uint8_t levels[] = {0, 1, 77, 128, 254, 255};
  for (bool linear : {true, false})
    for (double opacity : {1.0, 0.5})
      for (uint8_t ta : levels)
        for (uint8_t ba : levels)
          for (uint8_t v : levels) {
            const uint8_t top[4] = {v, uint8_t(255 - v), 200, ta};
            uint8_t got[4] = {30, v, uint8_t(255 - v), ba};
            int want[4];
            Reference(top, got, linear, opacity, want);
            shadowfx_gimp::BlendOver(top, got, 1, shadowfx_gimp::LayerLook{linear, opacity, nullptr});
            // Where nothing covers the pixel its colour does not count.
            for (int c = want[3] == 0 ? 3 : 0; c < 4; ++c)
              EXPECT_LE(std::abs(want[c] - got[c]), 1)
                  << (linear ? "linear" : "perceptual") << " opacity " << opacity << " top alpha "
                  << int(ta) << " bottom alpha " << int(ba) << " value " << int(v) << " channel " << c;
          }
  babl_exit();
}

}  // namespace
