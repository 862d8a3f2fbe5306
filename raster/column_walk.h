// The rows the column pass visits, shared by its vector kernels: the step for output row p
// takes rows p - 1 + r (lead), p - 1 (centre) and p - 1 - r (trail) where they lie inside
// the plane, so the kernels need no test inside a row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "raster/simd_kernels.h"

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

}  // namespace
