// Written straight from the closed forms: direct tent sums and direct division, nothing
// shared with the module's running sums or its multiply-and-shift.
#include "tests/support/reference_blur.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace ref {

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

int32_t BlurRadius(int32_t blurValue) {
  // The radius is the blur size rounded up to whole pixels, ignoring a single 1/65536.
  const int64_t r0 = FloorDiv(int64_t{blurValue} + 65534, 65536);
  return static_cast<int32_t>(std::clamp<int64_t>(r0, 2, 50));
}

int32_t BlurGain(int32_t intensityValue) {
  // C++ integer division truncates toward zero, as the rule does.
  return static_cast<int32_t>(65536 - int64_t{intensityValue} / -100);
}

int32_t Normaliser(int32_t gain, int32_t r) {
  // gain * 16 / r^2 rounded half up; for gain >= 0.
  const int64_t r2 = int64_t{r} * r;
  return static_cast<int32_t>((int64_t{gain} * 16 * 2 + r2) / (2 * r2));
}

int64_t TentSum(const int64_t* s, int32_t m, int32_t stride, int32_t p, int32_t r) {
  int64_t sum = 0;
  // Only |j - p| < r has a weight.
  for (int32_t j = std::max(0, p - r + 1); j < std::min(m, p + r); ++j) {
    const int64_t weight = std::max<int64_t>(0, r - std::abs(j - p));
    sum += weight * s[static_cast<int64_t>(j) * stride];
  }
  return sum;
}

std::vector<uint16_t> RowPass(const uint8_t* row, int32_t m, int32_t r) {
  std::vector<int64_t> s(row, row + m);
  std::vector<uint16_t> out(m);
  for (int32_t p = 0; p < m; ++p) {
    const int64_t v = 256 * TentSum(s.data(), m, 1, p, r) / (int64_t{r} * r);
    out[p] = static_cast<uint16_t>(std::min<int64_t>(v, 65280));
  }
  return out;
}

std::vector<uint8_t> ColumnPass(const std::vector<uint16_t>& inter, int32_t w, int32_t h,
                                int32_t r, int32_t gain) {
  const int64_t n = Normaliser(gain, r);
  std::vector<int64_t> s(inter.begin(), inter.end());
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  for (int32_t x = 0; x < w; ++x) {
    for (int32_t y = 0; y < h; ++y) {
      const int64_t q = TentSum(s.data() + x, h, w, y, r) / 256;
      const int64_t v = (q * n + (int64_t{1} << 19)) / (int64_t{1} << 20);
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::min<int64_t>(v, 255));
    }
  }
  return out;
}

std::vector<uint8_t> Blur(const std::vector<uint8_t>& alpha, int32_t w, int32_t h, int32_t r,
                          int32_t gain) {
  std::vector<uint16_t> inter(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    const std::vector<uint16_t> row = RowPass(alpha.data() + static_cast<size_t>(y) * w, w, r);
    std::copy(row.begin(), row.end(), inter.begin() + static_cast<ptrdiff_t>(y) * w);
  }
  return ColumnPass(inter, w, h, r, gain);
}

}  // namespace ref
