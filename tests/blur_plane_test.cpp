/*
 * Checks BlurPlane, which blurs an 8-bit plane in place, against values worked by hand and against
 * the direct reference blur. The caller supplies the working memory, a 16-bit intermediate plane
 * and an array of column sums, so the tests size those buffers themselves. Small packed planes go
 * through the Blur helper. The random sweep calls BlurPlane directly, to add row padding and a
 * rectangle away from the origin, and is run through OnEveryLevel.
 */
#include "module/blur/blur_plane.h"
#include "module/simd/simd_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/support/reference_blur.h"
#include "tests/support/simd_levels.h"

namespace {

using testhost::OnEveryLevel;

// A packed plane blurred by BlurPlane with buffers of exactly the sizes the driver gives.
std::vector<uint8_t> Blur(std::vector<uint8_t> alpha, int32_t w, int32_t h, Fixed blur,
                          Fixed intensity) {
  std::vector<uint16_t> inter(static_cast<size_t>(w) * h);
  std::vector<int32_t> sums(2 * std::max(w, h));
  // The fields run top, left, bottom, right, so the height goes before the width.
  const BlurRect rect{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
  BlurPlane(blur, intensity, rect, PlaneRef{alpha.data(), w}, PlaneRef{inter.data(), 2 * w},
            sums.data());
  return alpha;
}

// Radius 2 weighs neighbours 1, 2, 1 over 4 in each direction. For the single 255 the centre gets
// 255 * 4/16 = 63.75, its sides 31.875 and its corners 15.94, which round to 64, 32 and 16.
// Intensity 100 doubles each of them.
TEST(BlurPlane, WorkedPlanes) {
  const int32_t n = 9;
  std::vector<uint8_t> dot(n * n, 0);
  dot[4 * n + 4] = 255;
  const std::vector<uint8_t> soft = Blur(dot, n, n, 2 << 16, 0);
  const std::vector<uint8_t> hard = Blur(dot, n, n, 2 << 16, 100 << 16);
  const uint8_t wantSoft[3][3] = {{16, 32, 16}, {32, 64, 32}, {16, 32, 16}};
  for (int32_t y = 0; y < n; ++y) {
    for (int32_t x = 0; x < n; ++x) {
      // The 3x3 table may be indexed only when this holds; elsewhere y - 3 or x - 3 would fall
      // outside it.
      const bool near = std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1;
      const int want = near ? wantSoft[y - 3][x - 3] : 0;
      EXPECT_EQ(soft[y * n + x], want) << x << "," << y;
      EXPECT_EQ(hard[y * n + x], 2 * want) << x << "," << y;
    }
  }

  const int32_t m = 20;
  const std::vector<uint8_t> opaque(m * m, 255);
  const std::vector<uint8_t> edge = Blur(opaque, m, m, 2 << 16, 0);
  // Even a corner, 143 before the gain, doubles to 286 and is clamped, so the whole plane stays
  // 255.
  const std::vector<uint8_t> kept = Blur(opaque, m, m, 2 << 16, 100 << 16);
  // Samples beyond the plane count as zero. One border loses a quarter of the weight, 255 * 3/4 =
  // 191.25, and a corner keeps 9/16, which is 143.4.
  const int byBorders[] = {255, 191, 143};  // inside, along one border, in a corner
  for (int32_t y = 0; y < m; ++y) {
    for (int32_t x = 0; x < m; ++x) {
      const int borders = (x == 0 || x == m - 1) + (y == 0 || y == m - 1);
      EXPECT_EQ(edge[y * m + x], byBorders[borders]) << x << "," << y;
      EXPECT_EQ(kept[y * m + x], 255) << x << "," << y;
    }
  }
}

TEST(BlurPlane, OpaqueNeighbourhoodStaysOpaqueForEveryRadiusAndIntensity) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int32_t> intensity(0, 600 << 16);
  for (int32_t r = 2; r <= 50; ++r) {
    // A tent of radius r reaches r - 1 samples each way, so a square of side 2r - 1 holds all that
    // the centre sees. The other 6 leave a margin of 3 random pixels on every side; for r = 2, n
    // is 9, c is 4 and the square spans 3 to 5.
    const int32_t side = 2 * r - 1, n = side + 6, c = n / 2;
    std::vector<uint8_t> alpha(n * n);
    for (auto& v : alpha) v = static_cast<uint8_t>(byte(rng));
    for (int32_t y = c - r + 1; y <= c + r - 1; ++y) {
      for (int32_t x = c - r + 1; x <= c + r - 1; ++x) alpha[y * n + x] = 255;
    }
    const Fixed i = intensity(rng);
    EXPECT_EQ(Blur(alpha, n, n, r << 16, i)[c * n + c], 255) << "r " << r << " intensity " << i;
  }
}

// Every radius from fractional blur sizes, both plane sides on each side of r and 2r and
// long, Intensity 0, 100, 600 and in between, padded rows, an offset rectangle: the bytes
// are the direct two-pass closed form, and nothing outside the plane or the first
// 8 x width bytes of the column sums is written.
void PlanesMatchDirectBlur() {
  std::mt19937 rng(31337);
  std::uniform_int_distribution<int> byte(0, 255);
  // The largest draw sets the smallest size: for r = 2, 131072 - 65534 = 65538, two units above
  // 1.0.
  std::uniform_int_distribution<int32_t> below(0, 65534);
  // The last 0 only fills the slot; every fourth round draws a random intensity instead.
  const Fixed intensities[] = {0, 100 << 16, 600 << 16, 0};
  int round = 0;
  for (int32_t r = 2; r <= 50; ++r) {
    // Sizes r-1+2/65536 .. r all give radius r.
    const Fixed blur = (r << 16) - below(rng);
    const int32_t sides[] = {1, r, r + 1, 2 * r, 2 * r + 1, 2 * r + 7 + r % 5};
    for (int32_t w : sides) {
      for (int32_t h : sides) {
        ++round;
        Fixed intensity = intensities[round % 4];
        if (round % 4 == 3) intensity = std::uniform_int_distribution<int32_t>(0, 600 << 16)(rng);
        const bool saturated = round % 7 == 0;
        // The paddings, intensities, saturation and top offset cycle with 5, 3, 4, 7 and 11, which
        // share no factor, so they keep meeting in new combinations.
        const int32_t alphaRowBytes = w + round % 5;
        const int32_t interRowBytes = 2 * w + 2 * (round % 3);
        std::vector<uint8_t> packed(static_cast<size_t>(w) * h);
        for (auto& v : packed) v = saturated ? 255 : static_cast<uint8_t>(byte(rng));
        std::vector<uint8_t> alpha(static_cast<size_t>(alphaRowBytes) * h, 0xC3);
        for (int32_t y = 0; y < h; ++y) {
          std::copy_n(packed.begin() + y * w, w, alpha.begin() + y * alphaRowBytes);
        }
        std::vector<uint16_t> inter(static_cast<size_t>(interRowBytes / 2) * h);
        // Sized by the width alone, even when h is larger, with six guard entries of -1 behind the
        // part in use.
        std::vector<int32_t> sums(2 * w + 6, -1);
        // The planes hold just h rows and start at the rectangle's corner, so the offset must
        // change nothing but the subtraction that gives w and h.
        const int16_t top = static_cast<int16_t>(round % 11), left = static_cast<int16_t>(3);
        const BlurRect rect{top, left, static_cast<int16_t>(top + h),
                            static_cast<int16_t>(left + w)};
        BlurPlane(blur, intensity, rect, PlaneRef{alpha.data(), alphaRowBytes},
                  PlaneRef{inter.data(), interRowBytes}, sums.data());

        const std::vector<uint8_t> want =
            ref::Blur(packed, w, h, ref::BlurRadius(blur), ref::BlurGain(intensity));
        SCOPED_TRACE(testing::Message() << "r " << r << " w " << w << " h " << h
                                        << " intensity " << intensity);
        for (int32_t y = 0; y < h; ++y) {
          // Runs over the padding as well, where 0xC3 must survive.
          for (int32_t x = 0; x < alphaRowBytes; ++x) {
            ASSERT_EQ(alpha[y * alphaRowBytes + x], x < w ? want[y * w + x] : 0xC3)
                << "x " << x << " y " << y;
          }
        }
        for (size_t i = 2 * w; i < sums.size(); ++i) ASSERT_EQ(sums[i], -1);
      }
    }
  }
}

TEST(BlurPlane, MatchesDirectBlurOnRandomPlanes) { OnEveryLevel(PlanesMatchDirectBlur); }

// The three rectangles have no height, no width, and a bottom above the top (1 - 3 = -2). Each
// buffer has its own fill value, so any write shows.
TEST(BlurPlane, EmptyRectangleTouchesNothing) {
  std::vector<uint8_t> alpha(16, 7);
  std::vector<uint16_t> inter(16, 9);
  std::vector<int32_t> sums(8, 11);
  for (BlurRect rect : {BlurRect{0, 0, 0, 4}, BlurRect{0, 0, 4, 0}, BlurRect{3, 3, 1, 5}}) {
    BlurPlane(5 << 16, 0, rect, PlaneRef{alpha.data(), 4}, PlaneRef{inter.data(), 8},
              sums.data());
  }
  EXPECT_EQ(alpha, std::vector<uint8_t>(16, 7));
  EXPECT_EQ(inter, std::vector<uint16_t>(16, 9));
  EXPECT_EQ(sums, std::vector<int32_t>(8, 11));
}

}  // namespace
