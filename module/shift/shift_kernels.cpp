#include "module/shift/shift_kernels.h"

#include <cstring>

#include "module/host/commands.h"
#include "module/shift/blend_bytes.h"

namespace {

int32_t WholePart(Fixed amount) { return static_cast<int16_t>(static_cast<uint16_t>(amount >> 16)); }
uint32_t Fraction(Fixed amount) { return static_cast<uint32_t>(amount) & 0xFFFFu; }

// Output pixels from .. to - 1 of the line.
template <typename T>
void ShiftPixels(const T* src, int32_t len, Fixed amount, T* dst, ptrdiff_t dstStep, int32_t from, int32_t to) {
  const int32_t n = WholePart(amount);
  const uint32_t f = Fraction(amount);
  const uint32_t g = 65536u - f;
  // Anything outside the copied line is transparent, whatever the scratch holds past it.
  auto at = [&](int32_t k, int c) -> uint32_t { return (k >= 0 && k < len) ? src[k * 4 + c] : 0u; };
  for (int32_t i = from; i < to; ++i) {
    const int32_t p = i - n - 1;
    T* out = dst + i * dstStep;
    for (int c = 0; c < 4; ++c) {
      // Fits 32 unsigned bits for 16-bit channels too: 65535 * 65536 + 32768.
      out[c] = static_cast<T>((at(p, c) * f + at(p + 1, c) * g + 32768u) >> 16);
    }
  }
}

template <typename T>
void ShiftLine(const T* src, int32_t len, Fixed amount, T* dst, ptrdiff_t dstStep) {
  ShiftPixels(src, len, amount, dst, dstStep, 0, len);
}

// Pixels whose two source pixels both lie inside the line are a blend of two runs of
// bytes; the few at the ends go one by one.
struct PackedRuns {
  int32_t from, to;  // the blended pixels; empty when the line is shorter than the shift
};

PackedRuns RunsOf(int32_t len, int32_t n) {
  // Pixel i reads i - n - 1 and i - n.
  const int32_t from = n + 1 > 0 ? n + 1 : 0;
  const int32_t to = n < 0 ? len + n : len;
  return from < to ? PackedRuns{from, to} : PackedRuns{0, 0};
}

void ShiftPackedLine8(const uint8_t* src, int32_t len, Fixed amount, uint8_t* dst) {
  const int32_t n = WholePart(amount);
  const PackedRuns runs = RunsOf(len, n);
  if (runs.from == runs.to) {
    ShiftPixels(src, len, amount, dst, 4, 0, len);
    return;
  }
  ShiftPixels(src, len, amount, dst, 4, 0, runs.from);
  BlendBytes(src + 4 * static_cast<ptrdiff_t>(runs.from - n - 1), src + 4 * static_cast<ptrdiff_t>(runs.from - n),
             dst + 4 * static_cast<ptrdiff_t>(runs.from), 4 * static_cast<ptrdiff_t>(runs.to - runs.from),
             Fraction(amount));
  ShiftPixels(src, len, amount, dst, 4, runs.to, len);
}

// The same in place, without the copy: a pixel's sources lie on one side of it (to its
// left for n >= 0), so going away from them reads every source before it is replaced.
void ShiftRow8InPlace(uint8_t* line, int32_t len, Fixed amount) {
  const int32_t n = WholePart(amount);
  const uint32_t f = Fraction(amount);
  if (n == 0) {
    // Rightwards by less than a pixel: every byte with the one a pixel before it, done from
    // the start, which streams through memory faster than from the end.
    BlendLagged(line, 4 * static_cast<ptrdiff_t>(len), f);
    return;
  }
  const uint32_t g = 65536u - f;
  auto pixel = [&](int32_t i) {
    const int64_t p = int64_t{i} - n - 1;
    for (int c = 0; c < 4; ++c) {
      const uint32_t prev = p >= 0 && p < len ? line[p * 4 + c] : 0u;
      const uint32_t cur = p + 1 >= 0 && p + 1 < len ? line[(p + 1) * 4 + c] : 0u;
      line[int64_t{i} * 4 + c] = static_cast<uint8_t>((prev * f + cur * g + 32768u) >> 16);
    }
  };
  const PackedRuns runs = RunsOf(len, n);
  auto blend = [&] {
    if (runs.from < runs.to) {
      BlendBytes(line + 4 * static_cast<ptrdiff_t>(runs.from - n - 1),
                 line + 4 * static_cast<ptrdiff_t>(runs.from - n), line + 4 * static_cast<ptrdiff_t>(runs.from),
                 4 * static_cast<ptrdiff_t>(runs.to - runs.from), f);
    }
  };
  const int32_t from = runs.from < runs.to ? runs.from : len;  // all pixels one by one otherwise
  const int32_t to = runs.from < runs.to ? runs.to : len;
  if (n >= 0) {
    for (int32_t i = len - 1; i >= to; --i) pixel(i);
    blend();
    for (int32_t i = from - 1; i >= 0; --i) pixel(i);
  } else {
    for (int32_t i = 0; i < from; ++i) pixel(i);
    blend();
    for (int32_t i = to; i < len; ++i) pixel(i);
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
  if (scratch->width < len) return kErrScratchTooShort;
  T* line = reinterpret_cast<T*>(static_cast<uint8_t*>(world->data) + static_cast<ptrdiff_t>(row) * world->rowBytes);
  if constexpr (sizeof(T) == 1) {
    ShiftRow8InPlace(line, len, amount);
  } else {
    T* copy = ScratchRow<T>(scratch, scratchRow);
    if (len > 0) std::memcpy(copy, line, static_cast<size_t>(len) * 4 * sizeof(T));
    ShiftLine(copy, len, amount, line, 4);
  }
  return kErrNone;
}

template <typename T>
ErrCode ShiftColumnOf(PixelWorld* world, Fixed amount, int16_t column, int16_t scratchRow,
                      PixelWorld* scratch) {
  const int32_t len = world->height;
  if (scratch->width < len) return kErrScratchTooShort;
  // Rows step by whole pixels, the row bytes rounded down to the pixel size.
  constexpr int kPixelShift = sizeof(T) == 1 ? 2 : 3;
  const ptrdiff_t step = static_cast<ptrdiff_t>(world->rowBytes >> kPixelShift) * 4;
  T* line = static_cast<T*>(world->data) + static_cast<ptrdiff_t>(column) * 4;
  T* copy = ScratchRow<T>(scratch, scratchRow);
  for (int32_t i = 0; i < len; ++i) std::memcpy(copy + i * 4, line + i * step, 4 * sizeof(T));
  ShiftLine(copy, len, amount, line, step);
  return kErrNone;
}

}  // namespace

void ShiftLine8(const uint8_t* src, int32_t len, Fixed amount, uint8_t* dst, ptrdiff_t dstStep) {
  if (dstStep == 4) {
    ShiftPackedLine8(src, len, amount, dst);
  } else {
    ShiftLine(src, len, amount, dst, dstStep);
  }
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
