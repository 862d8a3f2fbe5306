// The column pass across the columns, sixteen per step of a row, with AVX2's 32-bit
// low multiply for the normaliser.
#include "module/simd/simd_kernels.h"

#if SHADOWFX_X86_KERNELS
#include <immintrin.h>

#include <cstring>

#include "module/blur/column_walk.h"

namespace avx2 {

namespace {

// Reads exactly eight samples and zero-extends them, so 65535 stays positive.
inline __m256i Load8(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen result bytes into the output row: packed, or as the first byte of sixteen pixels.
template <int kStep>
inline void StoreSixteen(uint8_t* out, __m128i v) {
  if constexpr (kStep == 1) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  } else {
    const __m256i colour = _mm256_set1_epi32(static_cast<int32_t>(0xFFFFFF00u));
    __m256i* p = reinterpret_cast<__m256i*>(out);
    const __m256i a0 = _mm256_cvtepu8_epi32(v);
    // The widening takes only the low eight bytes, so the upper eight are shifted down first.
    const __m256i a1 = _mm256_cvtepu8_epi32(_mm_srli_si128(v, 8));
    _mm256_storeu_si256(p, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(p), colour), a0));
    _mm256_storeu_si256(p + 1, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(p + 1), colour), a1));
  }
}

// The outer parameter fixes the distance in bytes between outputs, the inner ones which taps a row
// uses; pointers of unused taps are not read by the vector loop.
template <int kStep>
struct Steps {
template <bool kLead, bool kCentre, bool kTrail, bool kEmit>
struct Row {
  // The sums are two separate arrays here, not the interleaved pairs of the scalar column loops.
  static void Run(const ColumnTaps& taps, int32_t columns, int32_t* first, int32_t* second,
                  int32_t normaliser) {
    const __m256i n = _mm256_set1_epi32(normaliser);
    const __m256i half = _mm256_set1_epi32(1 << 19);
    int32_t x = 0;
    for (; x + 16 <= columns; x += 16) {
      __m256i d[2];
      for (int h = 0; h < 2; ++h) {
        const int32_t at = x + 8 * h;
        // Builds lead - 2 * centre + trail from the taps present: 10, 30 and 20 give -30.
        __m256i v = _mm256_setzero_si256();
        if constexpr (kLead) v = Load8(taps.lead + at);
        if constexpr (kTrail) v = _mm256_add_epi32(v, Load8(taps.trail + at));
        if constexpr (kCentre) v = _mm256_sub_epi32(v, _mm256_slli_epi32(Load8(taps.centre + at), 1));
        d[h] = v;
      }
      __m256i s[2];
      for (int h = 0; h < 2; ++h) {
        __m256i* f = reinterpret_cast<__m256i*>(first + x + 8 * h);
        __m256i* q = reinterpret_cast<__m256i*>(second + x + 8 * h);
        const __m256i f1 = _mm256_add_epi32(_mm256_loadu_si256(f), d[h]);
        // The second sum takes the first sum already updated: first 5, second 7 and delta 2 become
        // 7 and 14.
        s[h] = _mm256_add_epi32(_mm256_loadu_si256(q), f1);
        _mm256_storeu_si256(f, f1);
        _mm256_storeu_si256(q, s[h]);
      }
      if constexpr (kEmit) {
        __m256i v[2];
        for (int h = 0; h < 2; ++h) {
          // Adding half before the shift rounds to nearest: s = 65536 and n = 6144 give 256 * 6144
          // = 1572864, or 1.5 in units of 2^20, and the result is 2. The sum must stay below 2^31,
          // which ColumnKernelsTake tests beforehand.
          v[h] = _mm256_srai_epi32(
              _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(s[h], 8), n), half), 20);
        }
        // Values are 0..2047: the signed pack, then the unsigned one, cut at 255 exactly.
        const __m256i words = _mm256_packs_epi32(v[0], v[1]);  // per lane: 0-3, 8-11 | 4-7, 12-15
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        // bytes: 0-3, 8-11, 4-7, 12-15
        StoreSixteen<kStep>(taps.out + static_cast<ptrdiff_t>(x) * kStep, _mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
      }
    }
    // Columns short of a full sixteen go singly: 20 columns make one vector step and four of
    // these.
    for (; x < columns; ++x)
      StepOneColumn<kStep, kLead, kCentre, kTrail, kEmit>(taps, x, first, second, normaliser);
  }
};
};

}  // namespace

void BlurColumns(const ColumnJob& job, int32_t from, int32_t to) { BlurColumnsAnyStep<Steps>(job, from, to); }

}  // namespace avx2

#endif
