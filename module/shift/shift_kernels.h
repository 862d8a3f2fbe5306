// One line of a world moved by a fraction of a pixel: linear interpolation between two
// neighbouring pixels in 16.16, all four channels alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/host/types.h"

// Output pixel i of the line takes the picture at input position i - amount/65536; pixels
// beyond the line read as transparent black. src holds the line's len pixels packed
// (four channels each); dst is the line in the world, its pixels dstStep channels apart.
// src and dst must not overlap.
void ShiftLine8(const uint8_t* src, int32_t len, Fixed amount, uint8_t* dst, ptrdiff_t dstStep);
void ShiftLine16(const uint16_t* src, int32_t len, Fixed amount, uint16_t* dst, ptrdiff_t dstStep);

// Shift the row or column at index of world by amount through row scratchRow of scratch.
// 1, with nothing changed, when the scratch row is shorter than the line.
ErrCode ShiftRow8(PixelWorld* world, Fixed amount, int16_t row, int16_t scratchRow, PixelWorld* scratch);
ErrCode ShiftRow16(PixelWorld* world, Fixed amount, int16_t row, int16_t scratchRow, PixelWorld* scratch);
ErrCode ShiftColumn8(PixelWorld* world, Fixed amount, int16_t column, int16_t scratchRow,
                     PixelWorld* scratch);
ErrCode ShiftColumn16(PixelWorld* world, Fixed amount, int16_t column, int16_t scratchRow,
                      PixelWorld* scratch);
