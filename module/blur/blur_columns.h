// Second pass of the blur: the tent down every column of the intermediate plane, scaled by
// the normaliser (1/r^2 and the gain), rounded and cut at 255, into the 8-bit alpha plane.
// It walks the plane in row order with every column's two running sums side by side.
#pragma once

#include <cstdint>

#include "module/blur/blur_plan.h"

// columnSums: at least 2 x columns int32 (first sum, second sum per column); zeroed here.
// The wide variant is for plans with wideKernel set, the narrow one for the others.
void BlurColumnsNarrow(const uint16_t* src, uint8_t* dst, int32_t columns, int32_t srcRowBytes,
                       int32_t dstRowBytes, const BlurPlan& plan, int32_t normaliser,
                       int32_t* columnSums);
void BlurColumnsWide(const uint16_t* src, uint8_t* dst, int32_t columns, int32_t srcRowBytes,
                     int32_t dstRowBytes, const BlurPlan& plan, int32_t normaliser,
                     int32_t* columnSums);

// True when the vector column kernels can run with this normaliser and radius: no product
// of theirs passes 31 bits.
bool ColumnKernelsTake(int32_t normaliser, int32_t r);
