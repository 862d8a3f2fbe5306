// The ring of transposed columns the vector row passes step along: sixteen rows of a strip,
// one 16-byte column per slot, zero columns before and after the rows. Internal linkage on
// purpose (see transpose_sse2.h).
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "module/blur/transpose_sse2.h"

namespace {

// Columns kept: at most 2r + 1 are live, plus a block read ahead and one being filled.
constexpr int32_t kRing = 256;
constexpr int32_t kRingMask = kRing - 1;

// The first 64-byte boundary in scratch.
inline uint8_t* AlignedRing(uint8_t* scratch) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(scratch);
  return scratch + ((64 - at % 64) % 64);
}

// Samples j .. j + 15 of a row whose samples are kStep bytes apart (1, or 4 for the alpha
// bytes of pixels).
template <int kStep>
inline __m128i LoadSamples(const uint8_t* row, int32_t j) {
  const uint8_t* p = row + static_cast<ptrdiff_t>(j) * kStep;
  if constexpr (kStep == 1) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i p0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), low);
    const __m128i p1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), low);
    const __m128i p2 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), low);
    const __m128i p3 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), low);
    return _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
  }
}

// Transposes columns j .. j + 15 (j a multiple of 16) of the strip's rows into the ring;
// columns at or past m are zero.
template <int kStep>
inline void FillBlock(const uint8_t* const* rows, int32_t j, int32_t m, __m128i* ring) {
  __m128i* slot = ring + (j & kRingMask);
  if (j >= m) {
    for (int k = 0; k < 16; ++k) slot[k] = _mm_setzero_si128();
    return;
  }
  __m128i v[16];
  if constexpr (kStep == 4) {
    // Sixteen rows are read side by side, more streams than the hardware follows on its
    // own: ask for each row's pixels a few blocks ahead.
    for (int i = 0; i < 16; ++i) {
      _mm_prefetch(reinterpret_cast<const char*>(rows[i] + static_cast<ptrdiff_t>(j) * 4 + 512), _MM_HINT_T0);
    }
  }
  if (j + 16 <= m) {
    for (int i = 0; i < 16; ++i) v[i] = LoadSamples<kStep>(rows[i], j);
  } else {
    const int32_t n = m - j;
    for (int i = 0; i < 16; ++i) {
      alignas(16) uint8_t part[16] = {};
      for (int32_t k = 0; k < n; ++k) part[k] = rows[i][static_cast<ptrdiff_t>(j + k) * kStep];
      v[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(part));
    }
  }
  Transpose16x16Bytes(v);
  for (int k = 0; k < 16; ++k) slot[k] = v[k];
}

// The strip of rows y0 .. y0 + 15; a short last strip repeats its last row in the spare
// lanes, whose results are not stored. in[i] is the row at inOrder[i] of the strip, so a
// kernel can have the transposed columns come out in the lane order it wants.
struct Strip {
  const uint8_t* in[16];
  uint16_t* out[16];
  int32_t live;
};

inline Strip StripAt(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes, int32_t dstRowBytes,
                     int32_t y0, const int (&inOrder)[16]) {
  Strip s;
  s.live = rows - y0 < 16 ? rows - y0 : 16;
  auto row = [&](int32_t i) { return y0 + (i < s.live ? i : s.live - 1); };
  for (int32_t i = 0; i < 16; ++i) {
    s.in[i] = src + static_cast<ptrdiff_t>(row(inOrder[i])) * srcRowBytes;
    s.out[i] = dst + static_cast<ptrdiff_t>(row(i)) * (dstRowBytes >> 1);
  }
  return s;
}

constexpr int kNaturalOrder[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Walks one strip whose ring holds zero columns: the pre-roll, then every block of 16
// positions. fill(j) puts columns j .. j + 15 into the ring; step(p) advances the sums by
// position p; block(x0, count) does the 16 positions from x0, count of them inside.
template <typename FillFn, typename StepFn, typename BlockFn>
inline void WalkStrip(int32_t m, int32_t r, FillFn&& fill, StepFn&& step, BlockFn&& block) {
  int32_t filled = 0;
  // The step for position p takes lead p - 1 + r, centre p - 1, trail p - 1 - r.
  for (int32_t p = 1 - r; p < 0; ++p) {
    while (filled <= p - 1 + r) {
      fill(filled);
      filled += 16;
    }
    step(p);
  }
  for (int32_t x0 = 0; x0 < m; x0 += 16) {
    while (filled <= x0 + 14 + r) {
      fill(filled);
      filled += 16;
    }
    block(x0, m - x0 < 16 ? m - x0 : 16);
  }
}

}  // namespace
