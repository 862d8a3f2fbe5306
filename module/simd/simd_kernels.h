// The kernels that exist once per instruction set, gathered in one table per level so the
// dispatch picks them all at once. Internal to the module's kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#define SHADOWFX_X86_KERNELS 1
#else
#define SHADOWFX_X86_KERNELS 0
#endif

// The row pass's value floor(256 s / r^2) of a second sum s as
// ((s << preShift) * magic) >> 32, exact for every s up to 255 r^2, which is all a row of
// bytes can give. With l = ceil(log2 r^2): for l <= 9, magic = floor(2^(31+l) / r^2) + 1
// and preShift = 9 - l (the round-up method of Granlund and Montgomery on 256 s < 2^28);
// above, magic = ceil(2^40 / r^2) and preShift = 0, its error s / 2^32 staying below 1/r^2.
struct RowDivisor {
  uint32_t magic;
  int32_t preShift;
};
RowDivisor MakeRowDivisor(int32_t divisor);

// The tent down the columns of m rows of 16-bit values: output row p (0 .. m - 1) becomes
// min(255, (floor(Fcol(p) / 256) N + 2^19) >> 20) with N the normaliser. Step p (from 1 - r)
// takes rows p - 1 + r, p - 1, p - 1 - r where they lie inside, and writes row p when
// p >= 0, so the steps can be run in pieces as the rows they read become ready. Only for
// normalisers that keep that product and sum below 2^31 for any 16-bit input.
struct ColumnJob {
  const uint16_t* src;
  int32_t srcRowBytes;
  int32_t ringRows;  // 0: row y is at y; otherwise at y mod ringRows
  uint8_t* dst;
  int32_t dstRowBytes;
  int32_t dstStep;  // bytes between written values: 1, or 4 for the alpha bytes of pixels,
                    // whose other three bytes are kept
  int32_t columns;
  int32_t m;
  int32_t r;
  int32_t normaliser;
  int32_t* sums;  // at least 2 x columns int32
};

// The row kernels' ring: 256 columns of sixteen 32-bit values, and room to align it.
constexpr size_t kRowRingBytes = 256 * 64 + 64;

struct SimdKernels {
  // The alpha bytes (the first of every four) of width x height pixels to a plane of bytes,
  // and back, leaving the other three bytes of every pixel as they are.
  void (*extractAlpha)(const uint8_t* pixels, int32_t pixelRowBytes, int32_t width, int32_t height,
                       uint8_t* plane, int32_t planeRowBytes);
  void (*writeBackAlpha)(const uint8_t* plane, int32_t planeRowBytes, int32_t width, int32_t height,
                         uint8_t* pixels, int32_t pixelRowBytes);
  // The tent of radius r (2..50) along rows of m samples, samples outside a row counting
  // as 0: dst[y][p] = floor(256 F(p) / r^2). The samples of a row are srcStep bytes apart:
  // 1 in an alpha plane, 4 for the alpha bytes of pixels. scratch: kRowRingBytes of any
  // alignment for the kernel's ring of columns, or null for a ring of its own on the stack.
  // Null: walk the plan instead.
  void (*blurRows)(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
                   int32_t dstRowBytes, int32_t m, int32_t r, RowDivisor div, int32_t srcStep,
                   uint8_t* scratch);
  // The steps from .. to - 1 of the column pass (see ColumnJob); the first step, 1 - r,
  // clears the sums. Null: walk the plan instead.
  void (*blurColumns)(const ColumnJob& job, int32_t from, int32_t to);
  // out[k] = (a[k] f + b[k] (65536 - f) + 32768) >> 16 for bytes k < count, f < 65536; a
  // or b null reads as 0. The sources may overlap out when both start at or before it, or
  // both at or after it: every source byte is read before it is overwritten.
  void (*blendBytes)(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f);
  // line[k] = (line[k - 4] f + line[k] (65536 - f) + 32768) >> 16 in place, from the start,
  // with the bytes as they were; those before the line read as 0.
  void (*blendLagged)(uint8_t* line, ptrdiff_t count, uint32_t f);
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
void BlendLagged(uint8_t* line, ptrdiff_t count, uint32_t f);
}  // namespace scalar

#if SHADOWFX_X86_KERNELS
namespace sse2 {
void ExtractAlpha(const uint8_t* pixels, int32_t pixelRowBytes, int32_t width, int32_t height,
                  uint8_t* plane, int32_t planeRowBytes);
void WriteBackAlpha(const uint8_t* plane, int32_t planeRowBytes, int32_t width, int32_t height,
                    uint8_t* pixels, int32_t pixelRowBytes);
void BlurRows(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
              int32_t dstRowBytes, int32_t m, int32_t r, RowDivisor div, int32_t srcStep,
              uint8_t* scratch);
void BlurColumns(const ColumnJob& job, int32_t from, int32_t to);
void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f);
void BlendLagged(uint8_t* line, ptrdiff_t count, uint32_t f);
}  // namespace sse2

namespace avx2 {
void BlurRows(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
              int32_t dstRowBytes, int32_t m, int32_t r, RowDivisor div, int32_t srcStep,
              uint8_t* scratch);
void BlurColumns(const ColumnJob& job, int32_t from, int32_t to);
void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f);
void BlendLagged(uint8_t* line, ptrdiff_t count, uint32_t f);
}  // namespace avx2
#endif
