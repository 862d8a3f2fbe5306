// The kernels that exist once per instruction set, gathered in one table per level so the
// dispatch picks them all at once. Internal to the raster code.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#define SHADOWFX_X86_KERNELS 1
#else
#define SHADOWFX_X86_KERNELS 0
#endif

// The row pass's division by r^2 as floor(second sum * magic / 2^shift): with
// magic = floor(2^(31+l) / r^2) + 1 and shift = 23 + l it is exact for every second sum
// up to 255 r^2, which is all a row of bytes can give.
struct RowDivisor {
  uint32_t magic;
  int32_t shift;
};
RowDivisor MakeRowDivisor(int32_t divisor);

struct SimdKernels {
  // The alpha bytes (the first of every four) of width x height pixels to a plane of bytes,
  // and back, leaving the other three bytes of every pixel as they are.
  void (*extractAlpha)(const uint8_t* pixels, int32_t pixelRowBytes, int32_t width, int32_t height,
                       uint8_t* plane, int32_t planeRowBytes);
  void (*writeBackAlpha)(const uint8_t* plane, int32_t planeRowBytes, int32_t width, int32_t height,
                         uint8_t* pixels, int32_t pixelRowBytes);
  // The tent of radius r (2..50) along rows of m samples, samples outside a row counting
  // as 0: dst[y][p] = floor(256 F(p) / r^2). Null: walk the plan instead.
  void (*blurRows)(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
                   int32_t dstRowBytes, int32_t m, int32_t r, RowDivisor div);
  // The tent down columns of m rows: min(255, (floor(Fcol / 256) N + 2^19) >> 20). sums
  // holds at least 2 x columns int32. Only for normalisers that keep that product and
  // sum below 2^31 for any 16-bit input. Null: walk the plan instead.
  void (*blurColumns)(const uint16_t* src, uint8_t* dst, int32_t columns, int32_t srcRowBytes,
                      int32_t dstRowBytes, int32_t m, int32_t r, int32_t normaliser, int32_t* sums);
  // out[k] = (a[k] f + b[k] (65536 - f) + 32768) >> 16 for bytes k < count, f < 65536; a
  // or b null reads as 0. The sources may overlap out when both start at or before it, or
  // both at or after it: every source byte is read before it is overwritten.
  void (*blendBytes)(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f);
};

// True when a blend must run from the end backwards: a source starts before out.
inline bool BlendBackwards(const uint8_t* a, const uint8_t* b, const uint8_t* out) {
  const auto at = [](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); };
  return (a != nullptr && at(a) < at(out)) || (b != nullptr && at(b) < at(out));
}

// The table of the active level.
const SimdKernels& ActiveKernels();

namespace scalar {
void ExtractAlpha(const uint8_t* pixels, int32_t pixelRowBytes, int32_t width, int32_t height,
                  uint8_t* plane, int32_t planeRowBytes);
void WriteBackAlpha(const uint8_t* plane, int32_t planeRowBytes, int32_t width, int32_t height,
                    uint8_t* pixels, int32_t pixelRowBytes);
void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f);
}  // namespace scalar

#if SHADOWFX_X86_KERNELS
namespace sse2 {
void ExtractAlpha(const uint8_t* pixels, int32_t pixelRowBytes, int32_t width, int32_t height,
                  uint8_t* plane, int32_t planeRowBytes);
void WriteBackAlpha(const uint8_t* plane, int32_t planeRowBytes, int32_t width, int32_t height,
                    uint8_t* pixels, int32_t pixelRowBytes);
void BlurRows(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
              int32_t dstRowBytes, int32_t m, int32_t r, RowDivisor div);
void BlurColumns(const uint16_t* src, uint8_t* dst, int32_t columns, int32_t srcRowBytes,
                 int32_t dstRowBytes, int32_t m, int32_t r, int32_t normaliser, int32_t* sums);
void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f);
}  // namespace sse2

namespace avx2 {
void BlurRows(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
              int32_t dstRowBytes, int32_t m, int32_t r, RowDivisor div);
void BlurColumns(const uint16_t* src, uint8_t* dst, int32_t columns, int32_t srcRowBytes,
                 int32_t dstRowBytes, int32_t m, int32_t r, int32_t normaliser, int32_t* sums);
void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f);
}  // namespace avx2
#endif
