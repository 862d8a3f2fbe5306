/*
 * Checks the horizontal blur pass and the exact division it relies on. PrepareRowDivision and
 * DivideRow are tried over the whole range of dividends, then BlurRowsNarrow and BlurRowsWide are
 * compared with worked rows and with direct sums. A plan from MakeBlurPlan decides which of the
 * two kernels runs, so it has to be made for the same length and radius before the pass is called.
 * Output samples are 16-bit: the weighted sum times 256, divided by r squared and rounded down.
 */
#include "module/blur/blur_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "module/blur/blur_plan.h"
#include "module/simd/simd_dispatch.h"
#include "tests/support/reference_blur.h"
#include "tests/support/simd_levels.h"

namespace {

using testhost::OnEveryLevel;

TEST(RowDivision, ExactForEveryDividendThePassForms) {
  for (int32_t r = 2; r <= 50; ++r) {
    const int32_t d = r * r;
    const RowDivision div = PrepareRowDivision(d);
    // Each of the 49 divisors must give a negative multiplier, so a change in how it is scaled
    // fails here before any quotient is tried.
    ASSERT_LT(div.multiplier, 0) << r;
    // n = second sum * 256 with the second sum at most 255 * r^2.
    for (int32_t s = 0; s <= 255 * d; ++s) {
      const int32_t n = s * 256;
      if (DivideRow(n, div) != n / d) FAIL() << "r " << r << " n " << n;
    }
    // The quotient never decreases with n, so right answers at both ends of every quotient's
    // range prove every dividend up to 256 * 255 * r^2, not only the multiples of 256.
    for (int32_t k = 0; k <= 256 * 255; ++k) {
      if (DivideRow(k * d, div) != k) FAIL() << "r " << r << " n " << k * d;
      if (DivideRow(k * d + d - 1, div) != k) FAIL() << "r " << r << " n " << k * d + d - 1;
    }
  }
}

// Runs the variant the plan asks for over one packed plane.
std::vector<uint16_t> Rows(const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t r) {
  BlurPlan plan;
  MakeBlurPlan(0, w, r, 65536, &plan);
  // The fill value makes a sample that the pass fails to write stand out in the comparison.
  std::vector<uint16_t> dst(static_cast<size_t>(w) * h, 0xBEEF);
  auto pass = plan.wideKernel ? BlurRowsWide : BlurRowsNarrow;
  // Row strides are in bytes, hence 2 * w for the 16-bit output, and the divisor is r * r, the sum
  // of the tent's weights.
  pass(src.data(), dst.data(), h, w, 2 * w, plan, r * r);
  return dst;
}

std::vector<uint8_t> Spike(int32_t m, int32_t at, uint8_t v) {
  std::vector<uint8_t> row(m, 0);
  row[at] = v;
  return row;
}

// Mirrors the end values onto both sides: {43520, 58026} with m = 20 fills 0 and 1, then 19 and
// 18. There must be no more than m of them.
std::vector<uint16_t> Flat(std::vector<uint16_t> ends, int32_t m, uint16_t middle) {
  std::vector<uint16_t> row(m, middle);
  for (size_t i = 0; i < ends.size(); ++i) {
    row[i] = ends[i];
    row[m - 1 - i] = ends[i];
  }
  return row;
}

// Each value is 256 * sum / r^2 rounded down. With r = 3 the weights are 1, 2, 3, 2, 1 over 9: a
// spike of 255 gives 65280 / 9 = 7253 at its edge, and the first sample of an opaque row keeps
// 6/9, or 43520. The ramp's last sample is (4 + 2 * 8) / 4 * 256 = 1280.
TEST(BlurRows, WorkedRows) {
  std::vector<uint16_t> spike2(21, 0), spike3(21, 0);
  const uint16_t around2[] = {16320, 32640, 16320};
  const uint16_t around3[] = {7253, 14506, 21760, 14506, 7253};
  // The spike sits at index 10, so a tent of three values starts at 9 and one of five at 8.
  std::copy(std::begin(around2), std::end(around2), spike2.begin() + 9);
  std::copy(std::begin(around3), std::end(around3), spike3.begin() + 8);
  struct Case {
    const char* what;
    int32_t r;
    std::vector<uint8_t> in;
    std::vector<uint16_t> want;
  } cases[] = {
      {"zeros", 7, std::vector<uint8_t>(30, 0), std::vector<uint16_t>(30, 0)},
      {"opaque r2", 2, std::vector<uint8_t>(20, 255), Flat({48960}, 20, 65280)},
      {"opaque r3", 3, std::vector<uint8_t>(20, 255), Flat({43520, 58026}, 20, 65280)},
      {"spike r2", 2, Spike(21, 10, 255), spike2},
      {"spike r3", 3, Spike(21, 10, 255), spike3},
      {"one sample", 2, {200}, {25600}},
      {"long 200", 2, std::vector<uint8_t>(9, 200), Flat({38400}, 9, 51200)},
      {"two", 2, {255, 255}, {48960, 48960}},
      {"three", 2, {255, 255, 255}, {48960, 65280, 48960}},
      {"four", 2, {255, 255, 255, 255}, {48960, 65280, 65280, 48960}},
      {"five (narrow)", 2, std::vector<uint8_t>(5, 255), {48960, 65280, 65280, 65280, 48960}},
      // Orientation: the tent is symmetric, so a ramp keeps its direction.
      {"ramp", 2, {0, 4, 8}, {256, 1024, 1280}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(c.in, static_cast<int32_t>(c.in.size()), 1, c.r), c.want) << c.what;
  }
  const std::vector<uint16_t> wide = Rows(Spike(301, 150, 255), 301, 1, 50);
  // The centre weight is 50 of 2500: 65280 / 50 = 1305.6, rounded down.
  EXPECT_EQ(wide[150], 1305);
}

// Every radius, lengths on both sides of 2r and some long ones, padded row bytes: each row
// gives the direct tent sum divided by r^2, and nothing outside the rows is written.
void RowsMatchDirectSums() {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> byte(0, 255);
  // More than one row, so that a wrong stride or sums carried over from the previous row would
  // show.
  const int32_t rows = 3;
  for (int32_t r = 2; r <= 50; ++r) {
    std::vector<int32_t> lengths;
    // Covers rows shorter than the tent's 2r - 1 samples, where both ends cut it off at once.
    for (int32_t m = 1; m <= 2 * r + 2; ++m) lengths.push_back(m);
    lengths.push_back(3 * r + 7);
    lengths.push_back(257);
    for (int32_t m : lengths) {
      for (bool saturated : {false, true}) {
        const int32_t srcPad = m % 4;
        // Kept even, because the output stride must be a whole number of 16-bit samples.
        const int32_t dstPad = (m % 3) * 2;
        const int32_t srcRowBytes = m + srcPad;
        const int32_t dstRowBytes = 2 * m + dstPad;
        std::vector<uint8_t> src(static_cast<size_t>(srcRowBytes) * rows);
        // All-255 rows drive the sums to their largest values. The padding is filled too, so a
        // kernel that read it into a sum would differ from the reference, which sees only m
        // samples.
        for (auto& v : src) v = saturated ? 255 : static_cast<uint8_t>(byte(rng));
        const std::vector<uint8_t> before = src;
        // The eight extra entries catch writes past the last row.
        std::vector<uint16_t> dst(static_cast<size_t>(dstRowBytes / 2) * rows + 8, 0xBEEF);

        BlurPlan plan;
        MakeBlurPlan(0, m, r, 65536, &plan);
        auto pass = plan.wideKernel ? BlurRowsWide : BlurRowsNarrow;
        pass(src.data(), dst.data(), rows, srcRowBytes, dstRowBytes, plan, r * r);

        ASSERT_EQ(src, before);
        for (int32_t y = 0; y < rows; ++y) {
          const std::vector<uint16_t> want = ref::RowPass(src.data() + y * srcRowBytes, m, r);
          const uint16_t* got = dst.data() + y * (dstRowBytes / 2);
          ASSERT_EQ(std::vector<uint16_t>(got, got + m), want)
              << "r " << r << " m " << m << " row " << y << (saturated ? " saturated" : "");
          for (int32_t i = m; i < dstRowBytes / 2; ++i) ASSERT_EQ(got[i], 0xBEEF);
        }
        for (size_t i = static_cast<size_t>(dstRowBytes / 2) * rows; i < dst.size(); ++i) {
          ASSERT_EQ(dst[i], 0xBEEF);
        }
      }
    }
  }
}

TEST(BlurRows, MatchesDirectSumsOnRandomPlanes) { OnEveryLevel(RowsMatchDirectSums); }

}  // namespace
