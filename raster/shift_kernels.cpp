/*
 * Slides one row or column of four-channel pixels by a 16.16 amount, in place, mixing two
 * neighbouring source pixels into each result. The row and column helpers first copy the line into
 * a row of the scratch world, then blend from that copy back over the original. The exported
 * ShiftLine pair does no copying, so its caller must keep source and destination apart.
 */
#include "raster/shift_kernels.h"

#include <cstring>

#include "host/commands.h"

namespace {

template <typename T>
void ShiftLine(const T* src, int32_t len, Fixed amount, T* dst, ptrdiff_t dstStep) {
  // The whole part rounds down and the fraction stays positive, so negative amounts need no case
  // of their own: 1.5 gives n = 1, f = 32768, and -0.5 gives n = -1, f = 32768.
  const int32_t n = static_cast<int16_t>(static_cast<uint16_t>(amount >> 16));
  const uint32_t f = static_cast<uint32_t>(amount) & 0xFFFFu;
  const uint32_t g = 65536u - f;
  // Anything outside the copied line is transparent, whatever the scratch holds past it.
  auto at = [&](int32_t k, int c) -> uint32_t { return (k >= 0 && k < len) ? src[k * 4 + c] : 0u; };
  for (int32_t i = 0; i < len; ++i) {
    // With 1.5, pixel 2 takes half of source pixel 0 and half of pixel 1, while pixel 0 reads -2
    // and -1 and becomes transparent.
    const int32_t p = i - n - 1;
    T* out = dst + i * dstStep;
    for (int c = 0; c < 4; ++c) {
      // Fits 32 unsigned bits for 16-bit channels too: 65535 * 65536 + 32768.
      out[c] = static_cast<T>((at(p, c) * f + at(p + 1, c) * g + 32768u) >> 16);
    }
  }
}

template <typename T>
T* ScratchRow(PixelWorld* scratch, int16_t scratchRow) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(scratch->data) +
                              static_cast<ptrdiff_t>(scratchRow) * scratch->rowBytes);
}

template <typename T>
ErrCode ShiftRowOf(PixelWorld* world, Fixed amount, int16_t row, int16_t scratchRow, PixelWorld* scratch) {
  const int32_t len = world->width;
  // Checked before anything is written, so this error leaves both worlds unchanged.
  if (scratch->width < len) return kErrScratchTooShort;
  T* line = reinterpret_cast<T*>(static_cast<uint8_t*>(world->data) + static_cast<ptrdiff_t>(row) * world->rowBytes);
  T* copy = ScratchRow<T>(scratch, scratchRow);
  // A negative length would turn into a huge size here, hence the guard.
  if (len > 0) std::memcpy(copy, line, static_cast<size_t>(len) * 4 * sizeof(T));
  ShiftLine(copy, len, amount, line, 4);
  return kErrNone;
}

template <typename T>
ErrCode ShiftColumnOf(PixelWorld* world, Fixed amount, int16_t column, int16_t scratchRow,
                      PixelWorld* scratch) {
  const int32_t len = world->height;
  if (scratch->width < len) return kErrScratchTooShort;
  // Rows step by whole pixels, the row bytes rounded down to the pixel size.
  constexpr int kPixelShift = sizeof(T) == 1 ? 2 : 3;
  // Counted in samples of T, not bytes, because it moves a T pointer: 16-bit rows of 48 bytes hold
  // 6 pixels, a step of 24.
  const ptrdiff_t step = static_cast<ptrdiff_t>(world->rowBytes >> kPixelShift) * 4;
  T* line = static_cast<T*>(world->data) + static_cast<ptrdiff_t>(column) * 4;
  T* copy = ScratchRow<T>(scratch, scratchRow);
  for (int32_t i = 0; i < len; ++i) std::memcpy(copy + i * 4, line + i * step, 4 * sizeof(T));
  ShiftLine(copy, len, amount, line, step);
  return kErrNone;
}

}  // namespace

void ShiftLine8(const uint8_t* src, int32_t len, Fixed amount, uint8_t* dst, ptrdiff_t dstStep) {
  ShiftLine(src, len, amount, dst, dstStep);
}

void ShiftLine16(const uint16_t* src, int32_t len, Fixed amount, uint16_t* dst, ptrdiff_t dstStep) {
  ShiftLine(src, len, amount, dst, dstStep);
}

ErrCode ShiftRow8(PixelWorld* world, Fixed amount, int16_t row, int16_t scratchRow, PixelWorld* scratch) {
  return ShiftRowOf<uint8_t>(world, amount, row, scratchRow, scratch);
}

ErrCode ShiftRow16(PixelWorld* world, Fixed amount, int16_t row, int16_t scratchRow, PixelWorld* scratch) {
  return ShiftRowOf<uint16_t>(world, amount, row, scratchRow, scratch);
}

ErrCode ShiftColumn8(PixelWorld* world, Fixed amount, int16_t column, int16_t scratchRow,
                     PixelWorld* scratch) {
  return ShiftColumnOf<uint8_t>(world, amount, column, scratchRow, scratch);
}

ErrCode ShiftColumn16(PixelWorld* world, Fixed amount, int16_t column, int16_t scratchRow,
                      PixelWorld* scratch) {
  return ShiftColumnOf<uint16_t>(world, amount, column, scratchRow, scratch);
}
