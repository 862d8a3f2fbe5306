// The vertical sub-pixel shift of a band of columns of an 8-bit world, done a row at a
// time: each output row is the blend of two whole input rows.
#pragma once

#include <cstdint>

#include "module/host/types.h"

// Shifts columns x0 .. x1 - 1 by amount in place: the same bytes ShiftColumn8 gives for
// each of them. Rows step by the row bytes rounded down to whole pixels, as in ShiftColumn8.
void ShiftColumnBand8(PixelWorld* world, Fixed amount, int32_t x0, int32_t x1);
