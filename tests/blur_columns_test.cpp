/*
 * Checks the vertical blur pass against columns worked by hand and against a direct reference sum
 * over many sizes. Each check builds a plan for the height, radius and gain, lets the plan choose
 * the wide or narrow pass, and compares the bytes written. The random comparison runs through
 * OnEveryLevel and also guards the memory around the buffers, while the worked columns run on
 * whichever level is active.
 */
#include "module/blur/blur_columns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "module/blur/blur_plan.h"
#include "module/simd/simd_dispatch.h"
#include "tests/support/reference_blur.h"
#include "tests/support/simd_levels.h"

namespace {

using testhost::OnEveryLevel;

// Runs the variant the plan asks for over one packed plane.
std::vector<uint8_t> Columns(const std::vector<uint16_t>& src, int32_t w, int32_t h, int32_t r,
                             int32_t gain) {
  BlurPlan plan;
  MakeBlurPlan(0, h, r, gain, &plan);
  std::vector<uint8_t> dst(static_cast<size_t>(w) * h, 0xEE);
  // Both buffers start with junk: a byte the pass skips stays 238, and stale sums would spoil the
  // result unless the pass sets them itself.
  std::vector<int32_t> sums(2 * w, 12345);
  auto pass = plan.wideKernel ? BlurColumnsWide : BlurColumnsNarrow;
  // The source row length is in bytes, two per sample, while the destination has one byte per
  // sample.
  pass(src.data(), dst.data(), w, 2 * w, w, plan, plan.normaliser, sums.data());
  return dst;
}

// 65280 is 255 x 256, the largest sample these tests feed in.
std::vector<uint16_t> Spike(int32_t m, int32_t at) {
  std::vector<uint16_t> c(m, 0);
  c[at] = 65280;
  return c;
}

// Mirrors the edge values at both ends: {170, 227} over 20 rows fills rows 0 and 1, and rows 19
// and 18 in the same order.
std::vector<uint8_t> Flat(std::vector<uint8_t> ends, int32_t m, uint8_t middle) {
  std::vector<uint8_t> c(m, middle);
  for (size_t i = 0; i < ends.size(); ++i) {
    c[i] = ends[i];
    c[m - 1 - i] = ends[i];
  }
  return c;
}

std::vector<uint8_t> Around(int32_t m, int32_t at, std::vector<uint8_t> values) {
  std::vector<uint8_t> c(m, 0);
  // Centres an odd number of values on the given row: three values around row 10 start at row 9.
  const int32_t first = at - static_cast<int32_t>(values.size()) / 2;
  for (size_t i = 0; i < values.size(); ++i) c[first + i] = values[i];
  return c;
}

// A row at distance d below r weighs r - d, and the sum is divided by r squared. For radius 2 a
// spike gives 255 x 2 / 4 = 127.5, rounded to 128, with 255 / 4 = 64 beside it. The first row of
// an opaque column lacks one neighbour, so it gets 255 x 3 / 4 = 191. At gain 7 the spike's
// neighbours would reach 446 and are capped at 255.
TEST(BlurColumns, WorkedColumns) {
  const std::vector<uint16_t> opaque(20, 65280);
  struct Case {
    const char* what;
    int32_t r, gain;
    std::vector<uint16_t> in;
    std::vector<uint8_t> want;
  } cases[] = {
      {"opaque r2", 2, 65536, opaque, Flat({191}, 20, 255)},
      {"opaque r3", 3, 65536, opaque, Flat({170, 227}, 20, 255)},
      {"opaque r2 gain 2", 2, 131072, opaque, std::vector<uint8_t>(20, 255)},
      {"spike r2", 2, 65536, Spike(21, 10), Around(21, 10, {64, 128, 64})},
      {"spike r3", 3, 65536, Spike(21, 10), Around(21, 10, {28, 57, 85, 57, 28})},
      {"spike r2 gain 7", 2, 458752, Spike(21, 10), Around(21, 10, {255, 255, 255})},
      {"one row", 2, 65536, {65280}, {128}},
      {"one row 200", 2, 65536, {51200}, {100}},
      {"two", 2, 65536, {65280, 65280}, {191, 191}},
      {"three", 2, 65536, {65280, 65280, 65280}, {191, 255, 191}},
      {"four", 2, 65536, std::vector<uint16_t>(4, 65280), {191, 255, 255, 191}},
      {"five (narrow)", 2, 65536, std::vector<uint16_t>(5, 65280), {191, 255, 255, 255, 191}},
      // Orientation: a ramp keeps its direction.
      {"ramp", 2, 65536, {0, 1024, 2048}, {1, 4, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Columns(c.in, 1, static_cast<int32_t>(c.in.size()), c.r, c.gain), c.want)
        << c.what;
  }
  // At radius 50 the peak is only 255 / 50 = 5.1, and gain 7 lifts it to 35.7, which rounds to 36.
  EXPECT_EQ(Columns(Spike(301, 150), 1, 301, 50, 65536)[150], 5);
  EXPECT_EQ(Columns(Spike(301, 150), 1, 301, 50, 458752)[150], 36);
}

TEST(BlurColumns, FullTentOfOpaqueRowsStaysOpaque) {
  for (int32_t r = 2; r <= 50; ++r) {
    // The 2r - 1 opaque rows cover the whole tent around the middle row, with weights that add up
    // to r squared; for radius 2 they are rows 3 to 5, weighing 1 + 2 + 1 = 4. The rounded
    // normaliser must not pull the result down to 254.
    const int32_t h = 4 * r + 1, at = 2 * r;
    std::vector<uint16_t> column(h, 0);
    for (int32_t y = at - r + 1; y <= at + r - 1; ++y) column[y] = 65280;
    EXPECT_EQ(Columns(column, 1, h, r, 65536)[at], 255) << r;
  }
}

// Every radius, heights on both sides of 2r and some long ones, 1 to 9 columns (every
// remainder of the four-column middle run), padded rows, three gains: each byte is the
// direct closed form, and nothing outside the plane or the first 8 x columns bytes of the
// column sums is written.
void ColumnsMatchDirectSums() {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> sample(0, 65280);
  for (int32_t r = 2; r <= 50; ++r) {
    std::vector<int32_t> heights;
    // Heights up to 2r take the wide pass, and the two after them are the shortest narrow ones.
    for (int32_t h = 1; h <= 2 * r + 2; ++h) heights.push_back(h);
    heights.push_back(3 * r + 5);
    heights.push_back(230);
    for (int32_t h : heights) {
      for (int32_t gain : {65536, 131072, 458752}) {
        // Fully opaque planes push the sums to their largest values. Height 4 is saturated at gain
        // 1, height 3 at gains 2 and 7.
        const bool saturated = (h + gain / 65536) % 5 == 0;
        const int32_t w = 1 + (h + r) % 9;
        const int32_t srcStride = w + (h % 3);  // samples
        const int32_t dstRowBytes = w + (h % 4);
        std::vector<uint16_t> src(static_cast<size_t>(srcStride) * h);
        std::vector<uint16_t> packed(static_cast<size_t>(w) * h);
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < w; ++x) {
            const uint16_t v = saturated ? 65280 : static_cast<uint16_t>(sample(rng));
            src[static_cast<size_t>(y) * srcStride + x] = v;
            packed[static_cast<size_t>(y) * w + x] = v;
          }
        }
        // The four extra bytes here, and the four extra sums below, keep their fill value unless
        // the pass writes past its end.
        std::vector<uint8_t> dst(static_cast<size_t>(dstRowBytes) * h + 4, 0xEE);
        std::vector<int32_t> sums(2 * w + 4, -7);

        BlurPlan plan;
        MakeBlurPlan(0, h, r, gain, &plan);
        auto pass = plan.wideKernel ? BlurColumnsWide : BlurColumnsNarrow;
        pass(src.data(), dst.data(), w, 2 * srcStride, dstRowBytes, plan, plan.normaliser,
             sums.data());

        // The reference reads the packed copy, so row padding in the source cannot affect the
        // expected bytes.
        const std::vector<uint8_t> want = ref::ColumnPass(packed, w, h, r, gain);
        SCOPED_TRACE(testing::Message() << "r " << r << " h " << h << " w " << w << " gain "
                                        << gain << (saturated ? " saturated" : ""));
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < dstRowBytes; ++x) {
            const uint8_t got = dst[static_cast<size_t>(y) * dstRowBytes + x];
            ASSERT_EQ(got, x < w ? want[static_cast<size_t>(y) * w + x] : 0xEE)
                << "x " << x << " y " << y;
          }
        }
        for (size_t i = static_cast<size_t>(dstRowBytes) * h; i < dst.size(); ++i) {
          ASSERT_EQ(dst[i], 0xEE);
        }
        for (size_t i = 2 * w; i < sums.size(); ++i) ASSERT_EQ(sums[i], -7);
      }
    }
  }
}

TEST(BlurColumns, MatchesDirectSumsOnRandomPlanes) { OnEveryLevel(ColumnsMatchDirectSums); }

}  // namespace
