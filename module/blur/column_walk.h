// The rows the column pass visits, shared by its vector kernels: the step for output row p
// takes rows p - 1 + r (lead), p - 1 (centre) and p - 1 - r (trail) where they lie inside
// the plane, so the kernels need no test inside a row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "module/simd/simd_kernels.h"

namespace {

struct ColumnTaps {
  const uint16_t* lead;    // null when outside the plane
  const uint16_t* centre;
  const uint16_t* trail;
  uint8_t* out;            // null in the pre-roll
};

// Calls step(taps) for the job's steps p = from .. to - 1 in order.
template <typename Step>
void WalkColumnRows(const ColumnJob& job, int32_t from, int32_t to, Step&& step) {
  const ptrdiff_t srcStride = job.srcRowBytes >> 1;
  auto row = [&](int32_t y) -> const uint16_t* {
    if (y < 0 || y >= job.m) return nullptr;
    return job.src + static_cast<ptrdiff_t>(job.ringRows > 0 ? y % job.ringRows : y) * srcStride;
  };
  for (int32_t p = from; p < to; ++p) {
    const ColumnTaps taps{row(p - 1 + job.r), row(p - 1), row(p - 1 - job.r),
                          p >= 0 ? job.dst + static_cast<ptrdiff_t>(p) * job.dstRowBytes : nullptr};
    step(taps);
  }
}

// The kernel's row step chosen by which taps are inside and whether it writes:
// Table<Kernel>::kSteps[emit][lead | centre << 1 | trail << 2].
template <template <bool, bool, bool, bool> class Kernel>
struct StepTable {
  using Fn = decltype(&Kernel<false, false, false, false>::Run);
  template <bool kEmit, int... I>
  static constexpr std::array<Fn, 8> Row(std::integer_sequence<int, I...>) {
    return {&Kernel<(I & 1) != 0, (I & 2) != 0, (I & 4) != 0, kEmit>::Run...};
  }
  static constexpr std::array<Fn, 8> kSteps[2] = {Row<false>(std::make_integer_sequence<int, 8>{}),
                                                  Row<true>(std::make_integer_sequence<int, 8>{})};
  static Fn Pick(const ColumnTaps& t) {
    const int which = (t.lead != nullptr ? 1 : 0) | (t.centre != nullptr ? 2 : 0) | (t.trail != nullptr ? 4 : 0);
    return kSteps[t.out != nullptr ? 1 : 0][which];
  }
};

// One column's step in plain code, for the columns past the last whole vector.
template <int kStep, bool kLead, bool kCentre, bool kTrail, bool kEmit>
inline void StepOneColumn(const ColumnTaps& taps, int32_t x, int32_t* first, int32_t* second,
                          int32_t normaliser) {
  int32_t delta = 0;
  if constexpr (kLead) delta += taps.lead[x];
  if constexpr (kTrail) delta += taps.trail[x];
  if constexpr (kCentre) delta -= 2 * taps.centre[x];
  first[x] += delta;
  second[x] += first[x];
  if constexpr (kEmit) {
    const int32_t v = ((second[x] >> 8) * normaliser + (1 << 19)) >> 20;
    taps.out[static_cast<ptrdiff_t>(x) * kStep] = static_cast<uint8_t>(v < 255 ? v : 255);
  }
}

// The pass over steps from .. to with one instruction set's row kernels, Steps<kStep>::Row;
// the first sums and the second sums lie in two arrays of the job's column sums.
template <template <int> class Steps, int kStep>
void BlurColumnsWith(const ColumnJob& job, int32_t from, int32_t to) {
  int32_t* first = job.sums;
  int32_t* second = job.sums + job.columns;
  if (from == 1 - job.r) std::memset(job.sums, 0, 2 * sizeof(int32_t) * static_cast<size_t>(job.columns));
  WalkColumnRows(job, from, to, [&](const ColumnTaps& taps) {
    StepTable<Steps<kStep>::template Row>::Pick(taps)(taps, job.columns, first, second, job.normaliser);
  });
}

// Output into a byte plane (step 1) or into the alpha bytes of pixels (step 4).
template <template <int> class Steps>
void BlurColumnsAnyStep(const ColumnJob& job, int32_t from, int32_t to) {
  if (job.dstStep == 4) {
    BlurColumnsWith<Steps, 4>(job, from, to);
  } else {
    BlurColumnsWith<Steps, 1>(job, from, to);
  }
}

}  // namespace
