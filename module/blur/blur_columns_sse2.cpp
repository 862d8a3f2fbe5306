// The column pass across the columns: eight columns per step of a row, their first and
// second sums in two arrays of 32-bit lanes inside the column-sums buffer.
#include "module/simd/simd_kernels.h"

#if SHADOWFX_X86_KERNELS
#include <emmintrin.h>

#include <cstring>

#include "module/blur/column_walk.h"

namespace sse2 {

namespace {

// The low 32 bits of q * n for four lanes (SSE2 has no 32-bit low multiply).
inline __m128i MulLow32(__m128i q, __m128i n) {
  const __m128i even = _mm_mul_epu32(q, n);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(q, 32), n);
  const __m128i mixed = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(even), _mm_castsi128_ps(odd), _MM_SHUFFLE(2, 0, 2, 0)));
  return _mm_shuffle_epi32(mixed, _MM_SHUFFLE(3, 1, 2, 0));
}

inline __m128i Finish(__m128i second, __m128i n, __m128i half) {
  return _mm_srai_epi32(_mm_add_epi32(MulLow32(_mm_srli_epi32(second, 8), n), half), 20);
}

// Eight result bytes (the low half of v) into the output row: packed, or as the first
// byte of eight pixels.
template <int kStep>
inline void StoreEight(uint8_t* out, __m128i v) {
  if constexpr (kStep == 1) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
  } else {
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour = _mm_set1_epi32(static_cast<int32_t>(0xFFFFFF00u));
    const __m128i words = _mm_unpacklo_epi8(v, zero);
    __m128i* p = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), colour), _mm_unpacklo_epi16(words, zero)));
    _mm_storeu_si128(p + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p + 1), colour), _mm_unpackhi_epi16(words, zero)));
  }
}

// One output row (or pre-roll step) over all columns with the taps that lie inside; the
// results kStep bytes apart.
template <int kStep>
struct Steps {
template <bool kLead, bool kCentre, bool kTrail, bool kEmit>
struct Row {
static void Run(const ColumnTaps& taps, int32_t columns, int32_t* first, int32_t* second, int32_t normaliser) {
  const __m128i n = _mm_set1_epi32(normaliser);
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(1 << 19);
  int32_t x = 0;
  for (; x + 8 <= columns; x += 8) {
    __m128i lo = zero, hi = zero;
    if constexpr (kLead) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.lead + x));
      lo = _mm_unpacklo_epi16(v, zero);
      hi = _mm_unpackhi_epi16(v, zero);
    }
    if constexpr (kTrail) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.trail + x));
      lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(v, zero));
      hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(v, zero));
    }
    if constexpr (kCentre) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.centre + x));
      lo = _mm_sub_epi32(lo, _mm_slli_epi32(_mm_unpacklo_epi16(v, zero), 1));
      hi = _mm_sub_epi32(hi, _mm_slli_epi32(_mm_unpackhi_epi16(v, zero), 1));
    }
    __m128i* f = reinterpret_cast<__m128i*>(first + x);
    __m128i* s = reinterpret_cast<__m128i*>(second + x);
    const __m128i f0 = _mm_add_epi32(_mm_loadu_si128(f), lo);
    const __m128i f1 = _mm_add_epi32(_mm_loadu_si128(f + 1), hi);
    const __m128i s0 = _mm_add_epi32(_mm_loadu_si128(s), f0);
    const __m128i s1 = _mm_add_epi32(_mm_loadu_si128(s + 1), f1);
    _mm_storeu_si128(f, f0);
    _mm_storeu_si128(f + 1, f1);
    _mm_storeu_si128(s, s0);
    _mm_storeu_si128(s + 1, s1);
    if constexpr (kEmit) {
      // Values are 0..2047 here: the signed packs cut them at 255 exactly.
      const __m128i words = _mm_packs_epi32(Finish(s0, n, half), Finish(s1, n, half));
      StoreEight<kStep>(taps.out + static_cast<ptrdiff_t>(x) * kStep, _mm_packus_epi16(words, words));
    }
  }
  for (; x < columns; ++x)
    StepOneColumn<kStep, kLead, kCentre, kTrail, kEmit>(taps, x, first, second, normaliser);
}
};
};

}  // namespace

void BlurColumns(const ColumnJob& job, int32_t from, int32_t to) { BlurColumnsAnyStep<Steps>(job, from, to); }

}  // namespace sse2

#endif
