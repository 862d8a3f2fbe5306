/*
 * Picks the 16-bit or 8-bit kernel by the world's depth and returns its error code.
 */
#include "module/shift/shift_line.h"

#include "module/shift/shift_kernels.h"

ErrCode ShiftRow(PixelWorld* world, Fixed amount, int16_t row, PixelWorld* scratch) {
  // ShiftRow8 works in place, yet still fails when scratch is narrower than the row.
  return WorldIsDeep(*world) ? ShiftRow16(world, amount, row, 0, scratch)
                             : ShiftRow8(world, amount, row, 0, scratch);
}

ErrCode ShiftColumn(PixelWorld* world, Fixed amount, int16_t column, PixelWorld* scratch) {
  return WorldIsDeep(*world) ? ShiftColumn16(world, amount, column, 0, scratch)
                             : ShiftColumn8(world, amount, column, 0, scratch);
}
