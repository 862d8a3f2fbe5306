/*
 * Blurs each row with a tent of radius r through two running sums: every step adds the taps'
 * change to first, then first to second, the weighted sum. Both passes offer the plane to the
 * active vector kernel; if it is not taken, scalar loops walk the plan's runs in order, carrying
 * sums and tap positions between runs.
 */
#include "module/blur/blur_rows.h"

#include <cmath>
#include <cstddef>

#include "module/simd/simd_kernels.h"

// 2^(31+l) / divisor + 1 can exceed int32, so 2^32 is taken off here and DivideRow adds n back.
// For 9, l is 4, the multiplier -477218588 and postShift 3.
RowDivision PrepareRowDivision(int32_t divisor) {
  int32_t l = 0;
  for (uint32_t v = static_cast<uint32_t>(divisor - 1); v != 0; v >>= 1) ++l;
  if (l < 1) l = 1;
  const double m = std::floor(std::pow(2.0, 31 + l) / divisor) + 1.0 - std::pow(2.0, 32.0);
  return RowDivision{static_cast<int32_t>(m), l - 1};
}

// The kernels compute ((s << preShift) * magic) >> 32, which includes the 8 fraction bits. For 9,
// magic is 3817748708 and preShift 5, so s = 2295 gives 65280.
RowDivisor MakeRowDivisor(int32_t divisor) {
  int32_t l = 0;
  for (uint32_t v = static_cast<uint32_t>(divisor - 1); v != 0; v >>= 1) ++l;
  if (l < 1) l = 1;
  const uint64_t d = static_cast<uint64_t>(divisor);
  if (l <= 9) return RowDivisor{static_cast<uint32_t>((uint64_t{1} << (31 + l)) / d + 1), 9 - l};
  // Above 512 the pre-shift would be negative, so magic becomes 2^40 / d rounded up, which still
  // fits 32 bits.
  return RowDivisor{static_cast<uint32_t>(((uint64_t{1} << 40) + d - 1) / d), 0};
}

namespace {

// The vector kernels take the plane whole; false when the scalar loops must walk the plan.
bool RowsByKernel(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
                  int32_t dstRowBytes, const BlurPlan& plan, int32_t divisor) {
  const auto kernel = ActiveKernels().blurRows;
  if (kernel == nullptr) return false;
  const int32_t r = plan.prerollLead + plan.prerollIdle + 1;
  const int32_t m = plan.leadCount + plan.leadCentreCount + plan.gapBeforeCount + plan.middleCount +
                    plan.centreTrailCount;
  // r and m were recovered from the plan's counts; a plan or divisor that does not match goes to
  // the scalar loops.
  if (r < kBlurMinRadius || r > kBlurMaxRadius || divisor != r * r || m < 1) return false;
  if (rows > 0) kernel(src, dst, rows, srcRowBytes, dstRowBytes, m, r, MakeRowDivisor(divisor), 1, nullptr);
  return true;
}

constexpr int32_t kMaxValue = 0xFF00;  // 255 in 8.8

inline uint16_t Emit(int32_t second, RowDivision div) {
  const int32_t q = DivideRow(second << 8, div);
  return static_cast<uint16_t>(q < kMaxValue ? q : kMaxValue);
}

inline const uint8_t* SourceRow(const uint8_t* src, int32_t y, int32_t rowBytes) {
  return src + static_cast<ptrdiff_t>(y) * rowBytes;
}

inline uint16_t* DestinationRow(uint16_t* dst, int32_t y, int32_t rowBytes) {
  // The pointer steps in 16-bit values, so the byte stride is halved and must be even.
  return dst + static_cast<ptrdiff_t>(y) * (rowBytes >> 1);
}

}  // namespace

void BlurRowsNarrow(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
                    int32_t dstRowBytes, const BlurPlan& plan, int32_t divisor) {
  if (RowsByKernel(src, dst, rows, srcRowBytes, dstRowBytes, plan, divisor)) return;
  const RowDivision div = PrepareRowDivision(divisor);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = SourceRow(src, y, srcRowBytes);
    uint16_t* out = DestinationRow(dst, y, dstRowBytes);
    int32_t first = 0, second = 0;
    int32_t lead = 0, centre = 0, trail = 0;
    // The first output needs r samples, so r - 1 go in without output. With r = 2, samples 0 0 4 0
    // 0 give 0, 256, 512, 256, 0.
    for (int32_t i = 0; i < plan.prerollLead; ++i) {
      first += s[lead++];
      second += first;
    }
    for (int32_t i = 0; i < plan.leadCount; ++i) {
      first += s[lead++];
      second += first;
      *out++ = Emit(second, div);
    }
    for (int32_t i = 0; i < plan.leadCentreCount; ++i) {
      first += s[lead++] - 2 * s[centre++];
      second += first;
      *out++ = Emit(second, div);
    }
    for (int32_t i = 0; i < plan.middleCount; ++i) {
      first += s[trail++] + s[lead++] - 2 * s[centre++];
      second += first;
      *out++ = Emit(second, div);
    }
    for (int32_t i = 0; i < plan.centreTrailCount; ++i) {
      first += s[trail++] - 2 * s[centre++];
      second += first;
      *out++ = Emit(second, div);
    }
  }
}

void BlurRowsWide(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
                  int32_t dstRowBytes, const BlurPlan& plan, int32_t divisor) {
  if (RowsByKernel(src, dst, rows, srcRowBytes, dstRowBytes, plan, divisor)) return;
  const RowDivision div = PrepareRowDivision(divisor);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = SourceRow(src, y, srcRowBytes);
    uint16_t* out = DestinationRow(dst, y, dstRowBytes);
    int32_t first = 0, second = 0;
    int32_t lead = 0, centre = 0, trail = 0;
    for (int32_t i = 0; i < plan.prerollLead; ++i) {
      first += s[lead++];
      second += first;
    }
    // The idle steps add the unchanged first sum once each.
    second += first * plan.prerollIdle;
    for (int32_t i = 0; i < plan.leadCount; ++i) {
      first += s[lead++];
      second += first;
      *out++ = Emit(second, div);
    }
    for (int32_t i = 0; i < plan.leadCentreCount; ++i) {
      first += s[lead++] - 2 * s[centre++];
      second += first;
      *out++ = Emit(second, div);
    }
    // Only for rows shorter than r: the lead is past the end and the centre not yet inside, but
    // second must still advance. With r = 5, samples a b c give 5a + 4b + 3c.
    for (int32_t i = 0; i < plan.gapBeforeCount; ++i) {
      second += first;
      *out++ = Emit(second, div);
    }
    for (int32_t i = 0; i < plan.middleCount; ++i) {
      // The lead has run out and the trail has not entered, so only the centre changes first.
      first -= 2 * s[centre++];
      second += first;
      *out++ = Emit(second, div);
    }
    for (int32_t i = 0; i < plan.centreTrailCount; ++i) {
      first += s[trail++] - 2 * s[centre++];
      second += first;
      *out++ = Emit(second, div);
    }
  }
}
