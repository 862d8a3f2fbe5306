// Moves a world by fractions of a pixel: every row, then every column, in place.
#pragma once

#include "module/host/records.h"

// Amounts are 16.16 pixels. Makes height + width Progress calls counting up from
// progressBase; returns the first non-zero code met.
ErrCode ShiftSubPixel(InData* in, Fixed horizontal, Fixed vertical, int32_t progressBase,
                      int32_t progressTotal, PixelWorld* world);
