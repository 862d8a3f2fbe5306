// One row or column of a world shifted by the kernel of the world's depth.
#pragma once

#include "module/host/types.h"

// Row 0 of scratch holds the line's copy; 1 when it is shorter than the line.
ErrCode ShiftRow(PixelWorld* world, Fixed amount, int16_t row, PixelWorld* scratch);
ErrCode ShiftColumn(PixelWorld* world, Fixed amount, int16_t column, PixelWorld* scratch);
