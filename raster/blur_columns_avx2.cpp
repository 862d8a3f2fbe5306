// The column pass across the columns, sixteen per step of a row, with AVX2's 32-bit
// low multiply for the normaliser.
#include "raster/simd_kernels.h"

#if SHADOWFX_X86_KERNELS
#include <immintrin.h>

#include <cstring>

#include "raster/column_walk.h"

namespace avx2 {

namespace {

// Widens without sign, so values above 32767 stay positive.
inline __m256i Load8(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The flags are fixed at compile time, so a tap that is switched off is never read and the inner
// loop has no branches for it.
template <bool kLead, bool kCentre, bool kTrail, bool kEmit>
struct StepRow {
  static void Run(const ColumnTaps& taps, int32_t columns, int32_t* first, int32_t* second,
                  int32_t normaliser) {
    const __m256i n = _mm256_set1_epi32(normaliser);
    // Half of 1 << 20, so that the final shift by 20 rounds to nearest.
    const __m256i half = _mm256_set1_epi32(1 << 19);
    int32_t x = 0;
    for (; x + 16 <= columns; x += 16) {
      __m256i d[2];
      for (int h = 0; h < 2; ++h) {
        const int32_t at = x + 8 * h;
        __m256i v = _mm256_setzero_si256();
        if constexpr (kLead) v = Load8(taps.lead + at);
        if constexpr (kTrail) v = _mm256_add_epi32(v, Load8(taps.trail + at));
        // The step is lead + trail - 2 * centre, the change in slope of a triangular weighting;
        // the two running sums below turn it back into the weighted total.
        if constexpr (kCentre) v = _mm256_sub_epi32(v, _mm256_slli_epi32(Load8(taps.centre + at), 1));
        d[h] = v;
      }
      __m256i s[2];
      for (int h = 0; h < 2; ++h) {
        __m256i* f = reinterpret_cast<__m256i*>(first + x + 8 * h);
        __m256i* q = reinterpret_cast<__m256i*>(second + x + 8 * h);
        // The second sum takes the first one already updated. Both carry over from row to row, so
        // every row must be stepped in order, including those that emit nothing.
        const __m256i f1 = _mm256_add_epi32(_mm256_loadu_si256(f), d[h]);
        s[h] = _mm256_add_epi32(_mm256_loadu_si256(q), f1);
        _mm256_storeu_si256(f, f1);
        _mm256_storeu_si256(q, s[h]);
      }
      if constexpr (kEmit) {
        __m256i v[2];
        for (int h = 0; h < 2; ++h) {
          // Dropping 8 bits first leaves room for the product in 32 bits. A sum of 256000 becomes
          // 1000, and with a normaliser of 104858 the result is 100.
          v[h] = _mm256_srai_epi32(
              _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(s[h], 8), n), half), 20);
        }
        // Values are 0..2047: the signed pack, then the unsigned one, cut at 255 exactly.
        const __m256i words = _mm256_packs_epi32(v[0], v[1]);  // per lane: 0-3, 8-11 | 4-7, 12-15
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        // bytes: 0-3, 8-11, 4-7, 12-15
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.out + x), _mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
      }
    }
    // Takes the columns left over, five of 37 for instance, and must round and cut exactly as the
    // vector steps do.
    for (; x < columns; ++x) {
      int32_t delta = 0;
      if constexpr (kLead) delta += taps.lead[x];
      if constexpr (kTrail) delta += taps.trail[x];
      if constexpr (kCentre) delta -= 2 * taps.centre[x];
      first[x] += delta;
      second[x] += first[x];
      if constexpr (kEmit) {
        const int32_t v = ((second[x] >> 8) * normaliser + (1 << 19)) >> 20;
        taps.out[x] = static_cast<uint8_t>(v < 255 ? v : 255);
      }
    }
  }
};

}  // namespace

// The caller provides sums with room for two values per column; it is cleared here, so nothing
// carries over between calls.
void BlurColumns(const uint16_t* src, uint8_t* dst, int32_t columns, int32_t srcRowBytes,
                 int32_t dstRowBytes, int32_t m, int32_t r, int32_t normaliser, int32_t* sums) {
  int32_t* first = sums;
  int32_t* second = sums + columns;
  std::memset(sums, 0, 2 * sizeof(int32_t) * static_cast<size_t>(columns));
  WalkColumnRows(src, dst, srcRowBytes, dstRowBytes, m, r, [&](const ColumnTaps& taps) {
    StepTable<StepRow>::Pick(taps)(taps, columns, first, second, normaliser);
  });
}

}  // namespace avx2

#endif
