#include "module/blur/blur_columns.h"

#include <climits>
#include <cstddef>

#include "module/simd/simd_kernels.h"

namespace {

// min(255, floor((floor(S / 256) * N + 2^19) / 2^20)). The product is done modulo 2^32
// so that a gain outside the control's range wraps as a 32-bit machine would instead of
// being undefined; within the range it never exceeds 2^31.
inline uint8_t Finish(int32_t second, int32_t normaliser) {
  const uint32_t q = static_cast<uint32_t>(second >> 8);
  const int32_t t = static_cast<int32_t>(q * static_cast<uint32_t>(normaliser) + 524288u);
  const int32_t v = t >> 20;
  return static_cast<uint8_t>(v < 255 ? v : 255);
}

// Adds delta to column x's first sum, the first sum to its second, and writes the byte.
inline void Step(int32_t* sums, int32_t x, int32_t delta, uint8_t* out, int32_t normaliser) {
  int32_t* pair = sums + 2 * static_cast<ptrdiff_t>(x);
  pair[0] += delta;
  pair[1] += pair[0];
  out[x] = Finish(pair[1], normaliser);
}

// Row pointers from indices, so no pointer is ever formed past the plane.
struct Rows {
  const uint16_t* src;
  uint8_t* dst;
  ptrdiff_t srcStride;  // samples
  ptrdiff_t dstStride;  // bytes
  const uint16_t* In(int32_t y) const { return src + y * srcStride; }
  uint8_t* Out(int32_t y) const { return dst + y * dstStride; }
};

// The vector kernels take the plane whole; false when the scalar loops must walk the plan.
bool ColumnsByKernel(const uint16_t* src, uint8_t* dst, int32_t columns, int32_t srcRowBytes,
                     int32_t dstRowBytes, const BlurPlan& plan, int32_t normaliser,
                     int32_t* columnSums) {
  const auto kernel = ActiveKernels().blurColumns;
  if (kernel == nullptr) return false;
  const int32_t r = plan.prerollLead + plan.prerollIdle + 1;
  const int32_t m = plan.leadCount + plan.leadCentreCount + plan.gapBeforeCount + plan.middleCount +
                    plan.centreTrailCount;
  if (r < kBlurMinRadius || r > kBlurMaxRadius || m < 1 || !ColumnKernelsTake(normaliser, r)) return false;
  const ColumnJob job{src, srcRowBytes, 0, dst, dstRowBytes, 1, columns, m, r, normaliser, columnSums};
  if (columns > 0) kernel(job, 1 - r, m);
  return true;
}

void ClearSums(int32_t* sums, int32_t columns) {
  for (ptrdiff_t i = 0; i < 2 * static_cast<ptrdiff_t>(columns); ++i) sums[i] = 0;
}

// The pre-roll's taken samples: no output.
void Preroll(const Rows& rows, int32_t count, int32_t columns, int32_t* sums, int32_t* lead) {
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t* l = rows.In((*lead)++);
    for (int32_t x = 0; x < columns; ++x) {
      int32_t* pair = sums + 2 * static_cast<ptrdiff_t>(x);
      pair[0] += l[x];
      pair[1] += pair[0];
    }
  }
}

void LeadRun(const Rows& rows, int32_t count, int32_t columns, int32_t n, int32_t* sums,
             int32_t* lead, int32_t* out) {
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t* l = rows.In((*lead)++);
    uint8_t* o = rows.Out((*out)++);
    for (int32_t x = 0; x < columns; ++x) Step(sums, x, l[x], o, n);
  }
}

void LeadCentreRun(const Rows& rows, int32_t count, int32_t columns, int32_t n, int32_t* sums,
                   int32_t* lead, int32_t* centre, int32_t* out) {
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t* l = rows.In((*lead)++);
    const uint16_t* c = rows.In((*centre)++);
    uint8_t* o = rows.Out((*out)++);
    for (int32_t x = 0; x < columns; ++x) Step(sums, x, l[x] - 2 * c[x], o, n);
  }
}

void CentreTrailRun(const Rows& rows, int32_t count, int32_t columns, int32_t n, int32_t* sums,
                    int32_t* centre, int32_t* trail, int32_t* out) {
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t* c = rows.In((*centre)++);
    const uint16_t* t = rows.In((*trail)++);
    uint8_t* o = rows.Out((*out)++);
    for (int32_t x = 0; x < columns; ++x) Step(sums, x, t[x] - 2 * c[x], o, n);
  }
}

}  // namespace

bool ColumnKernelsTake(int32_t normaliser, int32_t r) {
  // Every (S >> 8) * N + 2^19 of 16-bit input must stay below 2^31, as it does for every
  // gain the Intensity control can give.
  const int64_t largestQuotient = (int64_t{65535} * r * r) >> 8;
  return normaliser >= 0 && largestQuotient * normaliser + (1 << 19) <= INT32_MAX;
}

void BlurColumnsNarrow(const uint16_t* src, uint8_t* dst, int32_t columns, int32_t srcRowBytes,
                       int32_t dstRowBytes, const BlurPlan& plan, int32_t normaliser,
                       int32_t* columnSums) {
  if (ColumnsByKernel(src, dst, columns, srcRowBytes, dstRowBytes, plan, normaliser, columnSums)) return;
  const Rows rows{src, dst, srcRowBytes >> 1, dstRowBytes};
  int32_t* sums = columnSums;
  ClearSums(sums, columns);
  int32_t lead = 0, centre = 0, trail = 0, out = 0;
  Preroll(rows, plan.prerollLead, columns, sums, &lead);
  LeadRun(rows, plan.leadCount, columns, normaliser, sums, &lead, &out);
  LeadCentreRun(rows, plan.leadCentreCount, columns, normaliser, sums, &lead, &centre, &out);
  // All but 2r of the rows: four columns per iteration, then the rest.
  for (int32_t i = 0; i < plan.middleCount; ++i) {
    const uint16_t* l = rows.In(lead++);
    const uint16_t* c = rows.In(centre++);
    const uint16_t* t = rows.In(trail++);
    uint8_t* o = rows.Out(out++);
    int32_t x = 0;
    for (; x + 4 <= columns; x += 4) {
      Step(sums, x, l[x] - 2 * c[x] + t[x], o, normaliser);
      Step(sums, x + 1, l[x + 1] - 2 * c[x + 1] + t[x + 1], o, normaliser);
      Step(sums, x + 2, l[x + 2] - 2 * c[x + 2] + t[x + 2], o, normaliser);
      Step(sums, x + 3, l[x + 3] - 2 * c[x + 3] + t[x + 3], o, normaliser);
    }
    for (; x < columns; ++x) Step(sums, x, l[x] - 2 * c[x] + t[x], o, normaliser);
  }
  CentreTrailRun(rows, plan.centreTrailCount, columns, normaliser, sums, &centre, &trail, &out);
}

void BlurColumnsWide(const uint16_t* src, uint8_t* dst, int32_t columns, int32_t srcRowBytes,
                     int32_t dstRowBytes, const BlurPlan& plan, int32_t normaliser,
                     int32_t* columnSums) {
  if (ColumnsByKernel(src, dst, columns, srcRowBytes, dstRowBytes, plan, normaliser, columnSums)) return;
  const Rows rows{src, dst, srcRowBytes >> 1, dstRowBytes};
  int32_t* sums = columnSums;
  ClearSums(sums, columns);
  int32_t lead = 0, centre = 0, trail = 0, out = 0;
  Preroll(rows, plan.prerollLead, columns, sums, &lead);
  // The idle steps add the unchanged first sum once each.
  for (int32_t x = 0; x < columns; ++x) sums[2 * x + 1] += sums[2 * x] * plan.prerollIdle;
  LeadRun(rows, plan.leadCount, columns, normaliser, sums, &lead, &out);
  LeadCentreRun(rows, plan.leadCentreCount, columns, normaliser, sums, &lead, &centre, &out);
  for (int32_t i = 0; i < plan.gapBeforeCount; ++i) {
    uint8_t* o = rows.Out(out++);
    for (int32_t x = 0; x < columns; ++x) Step(sums, x, 0, o, normaliser);
  }
  for (int32_t i = 0; i < plan.middleCount; ++i) {
    const uint16_t* c = rows.In(centre++);
    uint8_t* o = rows.Out(out++);
    for (int32_t x = 0; x < columns; ++x) Step(sums, x, -2 * c[x], o, normaliser);
  }
  CentreTrailRun(rows, plan.centreTrailCount, columns, normaliser, sums, &centre, &trail, &out);
}
