// The row pass sixteen rows at a time, one row per lane: each block of 16 x 16 samples is
// transposed into a small ring of columns, the running sums step along it for all sixteen
// rows at once, and every sixteen outputs are transposed back into the rows. Samples
// outside a row are zero columns in the ring, so one loop covers every position.
#include "module/simd/simd_kernels.h"

#if SHADOWFX_X86_KERNELS
#include <emmintrin.h>

#include <cstring>

#include "module/blur/row_ring.h"
#include "module/blur/transpose_sse2.h"

namespace sse2 {

namespace {

// ((s << preShift) * magic) >> 32 of four 32-bit lanes, as four 16-bit values in words 0,
// 1 of dword 0 and words 4, 5 of dword 2.
inline __m128i DivideToPairs(__m128i s, __m128i magic, __m128i preShift) {
  const __m128i shifted = _mm_sll_epi32(s, preShift);
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(shifted, magic), 32);
  const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(shifted, 32), magic), 32);
  return _mm_or_si128(even, _mm_slli_epi64(odd, 16));
}

// Eight 16-bit quotients in order from two DivideToPairs results.
inline __m128i JoinPairs(__m128i a, __m128i b) {
  return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)),
                            _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
}

inline __m128i Widen32(__m128i lo16) { return _mm_srai_epi32(_mm_unpacklo_epi16(lo16, lo16), 16); }
inline __m128i Widen32High(__m128i hi16) { return _mm_srai_epi32(_mm_unpackhi_epi16(hi16, hi16), 16); }

struct Sums {
  __m128i first[2];   // 16-bit: |first| <= 255 r fits
  __m128i second[4];  // 32-bit
};

// One position: the taps' delta into the first sum, the first sum into the second.
inline void Step(Sums& s, __m128i lead, __m128i centre, __m128i trail) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(lead, zero), _mm_unpacklo_epi8(trail, zero)),
                                   _mm_slli_epi16(_mm_unpacklo_epi8(centre, zero), 1));
  const __m128i hi = _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(lead, zero), _mm_unpackhi_epi8(trail, zero)),
                                   _mm_slli_epi16(_mm_unpackhi_epi8(centre, zero), 1));
  s.first[0] = _mm_add_epi16(s.first[0], lo);
  s.first[1] = _mm_add_epi16(s.first[1], hi);
  s.second[0] = _mm_add_epi32(s.second[0], Widen32(s.first[0]));
  s.second[1] = _mm_add_epi32(s.second[1], Widen32High(s.first[0]));
  s.second[2] = _mm_add_epi32(s.second[2], Widen32(s.first[1]));
  s.second[3] = _mm_add_epi32(s.second[3], Widen32High(s.first[1]));
}

template <int kStep>
void BlurRowsOf(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes, int32_t dstRowBytes,
                int32_t m, int32_t r, RowDivisor div, __m128i* ring) {
  const __m128i magic = _mm_set_epi32(0, static_cast<int32_t>(div.magic), 0, static_cast<int32_t>(div.magic));
  const __m128i shift = _mm_cvtsi32_si128(div.preShift);
  for (int32_t y0 = 0; y0 < rows; y0 += 16) {
    const Strip strip = StripAt(src, dst, rows, srcRowBytes, dstRowBytes, y0, kNaturalOrder);
    // Zero columns before the row's start.
    std::memset(static_cast<void*>(ring), 0, sizeof(__m128i) * kRing);
    Sums s;
    s.first[0] = s.first[1] = _mm_setzero_si128();
    for (__m128i& v : s.second) v = _mm_setzero_si128();
    auto step = [&](int32_t p) {
      Step(s, ring[(p - 1 + r) & kRingMask], ring[(p - 1) & kRingMask], ring[(p - 1 - r) & kRingMask]);
    };
    auto block = [&](int32_t x0, int32_t count) {
      __m128i low[16], high[16];  // per position: rows 0-7 and 8-15
      for (int32_t k = 0; k < 16; ++k) {
        step(x0 + k);
        low[k] = JoinPairs(DivideToPairs(s.second[0], magic, shift), DivideToPairs(s.second[1], magic, shift));
        high[k] = JoinPairs(DivideToPairs(s.second[2], magic, shift), DivideToPairs(s.second[3], magic, shift));
      }
      // Rows of positions: low[0..7] becomes rows 0-7 of positions 0-7, and so on.
      Transpose8x8Words(low);
      Transpose8x8Words(low + 8);
      Transpose8x8Words(high);
      Transpose8x8Words(high + 8);
      for (int32_t i = 0; i < strip.live; ++i) {
        const __m128i first = i < 8 ? low[i] : high[i - 8];
        const __m128i second = i < 8 ? low[8 + i] : high[i];
        uint16_t* o = strip.out[i] + x0;
        if (count == 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), first);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), second);
        } else {
          alignas(16) uint16_t part[16];
          _mm_store_si128(reinterpret_cast<__m128i*>(part), first);
          _mm_store_si128(reinterpret_cast<__m128i*>(part + 8), second);
          std::memcpy(o, part, static_cast<size_t>(count) * 2);
        }
      }
    };
    WalkStrip(m, r, [&](int32_t j) { FillBlock<kStep>(strip.in, j, m, ring); }, step, block);
  }
}

void BlurRowsWithRing(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes, int32_t dstRowBytes,
                      int32_t m, int32_t r, RowDivisor div, int32_t srcStep, __m128i* ring) {
  if (srcStep == 4) {
    BlurRowsOf<4>(src, dst, rows, srcRowBytes, dstRowBytes, m, r, div, ring);
  } else {
    BlurRowsOf<1>(src, dst, rows, srcRowBytes, dstRowBytes, m, r, div, ring);
  }
}

void BlurRowsOnStack(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes, int32_t dstRowBytes,
                     int32_t m, int32_t r, RowDivisor div, int32_t srcStep) {
  alignas(16) __m128i ring[kRing];
  BlurRowsWithRing(src, dst, rows, srcRowBytes, dstRowBytes, m, r, div, srcStep, ring);
}

}  // namespace

void BlurRows(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes, int32_t dstRowBytes,
              int32_t m, int32_t r, RowDivisor div, int32_t srcStep, uint8_t* scratch) {
  if (scratch != nullptr) {
    BlurRowsWithRing(src, dst, rows, srcRowBytes, dstRowBytes, m, r, div, srcStep,
                     reinterpret_cast<__m128i*>(AlignedRing(scratch)));
  } else {
    BlurRowsOnStack(src, dst, rows, srcRowBytes, dstRowBytes, m, r, div, srcStep);
  }
}

}  // namespace sse2

#endif
