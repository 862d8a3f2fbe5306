// First pass of the blur: the tent along every row of the 8-bit alpha plane, divided by
// r^2, into the 16-bit intermediate plane with 8 fraction bits.
#pragma once

#include <cstdint>

#include "module/blur/blur_plan.h"

// Exact floor(n / d) for 0 <= n < 2^31 by multiply, add and shift (the signed method of
// Granlund and Montgomery), so the row loop needs no division.
struct RowDivision {
  int32_t multiplier;  // negative: 2^(31+l)/d + 1 - 2^32
  int32_t postShift;   // l - 1
};

RowDivision PrepareRowDivision(int32_t divisor);

inline int32_t DivideRow(int32_t n, RowDivision div) {
  const int32_t high = static_cast<int32_t>((static_cast<int64_t>(n) * div.multiplier) >> 32);
  return (n + high) >> div.postShift;
}

// Each variant runs on the active instruction set when the plan is one MakeBlurPlan made;
// the bytes are the same on every one.
// The wide variant is for plans with wideKernel set, the narrow one for the others; both
// write rows x (sum of the plan's output counts) values.
void BlurRowsNarrow(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
                    int32_t dstRowBytes, const BlurPlan& plan, int32_t divisor);
void BlurRowsWide(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
                  int32_t dstRowBytes, const BlurPlan& plan, int32_t divisor);

