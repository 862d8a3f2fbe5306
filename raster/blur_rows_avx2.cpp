// The row pass sixteen rows at a time as in the SSE2 kernel, with all sixteen rows of a
// position in one register and two 8 x 8 transposes per instruction on the way out.
#include "raster/simd_kernels.h"

#if SHADOWFX_X86_KERNELS
#include <immintrin.h>

#include <cstring>

#include "raster/transpose_sse2.h"

namespace avx2 {

namespace {

constexpr int32_t kRing = 256;
constexpr int32_t kRingMask = kRing - 1;

inline void FillBlock(const uint8_t* const* rows, int32_t j, int32_t m, __m128i* ring) {
  __m128i* slot = ring + (j & kRingMask);
  if (j >= m) {
    for (int k = 0; k < 16; ++k) slot[k] = _mm_setzero_si128();
    return;
  }
  __m128i v[16];
  if (j + 16 <= m) {
    for (int i = 0; i < 16; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + j));
  } else {
    const size_t n = static_cast<size_t>(m - j);
    for (int i = 0; i < 16; ++i) {
      alignas(16) uint8_t part[16] = {};
      std::memcpy(part, rows[i] + j, n);
      v[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(part));
    }
  }
  Transpose16x16Bytes(v);
  for (int k = 0; k < 16; ++k) slot[k] = v[k];
}

// floor(s * magic / 2^shift) in eight 32-bit lanes, in order.
inline __m256i Divide(__m256i s, __m256i magic, __m128i shift) {
  const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(s, magic), shift);
  const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(s, 32), magic), shift);
  return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

// Per 128-bit lane: eight 16-bit rows of eight positions to eight positions of those rows.
inline void Transpose8x8WordsTwice(__m256i* v) {
  __m256i t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_epi16(v[2 * i], v[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi16(v[2 * i], v[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i) {
    u[4 * i + 0] = _mm256_unpacklo_epi32(t[4 * i], t[4 * i + 2]);
    u[4 * i + 1] = _mm256_unpackhi_epi32(t[4 * i], t[4 * i + 2]);
    u[4 * i + 2] = _mm256_unpacklo_epi32(t[4 * i + 1], t[4 * i + 3]);
    u[4 * i + 3] = _mm256_unpackhi_epi32(t[4 * i + 1], t[4 * i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    v[2 * i] = _mm256_unpacklo_epi64(u[i], u[4 + i]);
    v[2 * i + 1] = _mm256_unpackhi_epi64(u[i], u[4 + i]);
  }
}

}  // namespace

void BlurRows(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes,
              int32_t dstRowBytes, int32_t m, int32_t r, RowDivisor div) {
  alignas(16) __m128i ring[kRing];
  const __m256i magic = _mm256_set1_epi64x(static_cast<int64_t>(div.magic));
  const __m128i shift = _mm_cvtsi32_si128(div.shift);
  const ptrdiff_t dstStride = dstRowBytes >> 1;

  for (int32_t y0 = 0; y0 < rows; y0 += 16) {
    const int32_t live = rows - y0 < 16 ? rows - y0 : 16;
    const uint8_t* in[16];
    uint16_t* out[16];
    for (int32_t i = 0; i < 16; ++i) {
      const int32_t y = y0 + (i < live ? i : live - 1);
      in[i] = src + static_cast<ptrdiff_t>(y) * srcRowBytes;
      out[i] = dst + static_cast<ptrdiff_t>(y) * dstStride;
    }
    std::memset(static_cast<void*>(ring), 0, sizeof ring);
    int32_t filled = 0;
    __m256i first = _mm256_setzero_si256();  // 16 x 16-bit: |first| <= 255 r
    __m256i secondLow = _mm256_setzero_si256(), secondHigh = _mm256_setzero_si256();

    auto step = [&](int32_t p) {
      const __m256i l = _mm256_cvtepu8_epi16(ring[(p - 1 + r) & kRingMask]);
      const __m256i c = _mm256_cvtepu8_epi16(ring[(p - 1) & kRingMask]);
      const __m256i t = _mm256_cvtepu8_epi16(ring[(p - 1 - r) & kRingMask]);
      first = _mm256_add_epi16(first, _mm256_sub_epi16(_mm256_add_epi16(l, t), _mm256_add_epi16(c, c)));
      secondLow = _mm256_add_epi32(secondLow, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(first)));
      secondHigh = _mm256_add_epi32(secondHigh, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(first, 1)));
    };

    for (int32_t p = 1 - r; p < 0; ++p) {
      while (filled <= p - 1 + r) {
        FillBlock(in, filled, m, ring);
        filled += 16;
      }
      step(p);
    }

    for (int32_t x0 = 0; x0 < m; x0 += 16) {
      while (filled <= x0 + 14 + r) {
        FillBlock(in, filled, m, ring);
        filled += 16;
      }
      // stage[k]: position x0 + k, rows 0-7 in the low lane and 8-15 in the high one.
      __m256i stage[16];
      for (int32_t k = 0; k < 16; ++k) {
        step(x0 + k);
        // The quotients are at most 65280, so the unsigned pack keeps them; it works per
        // lane, giving rows 0-3, 8-11 | 4-7, 12-15, which the permute puts in order.
        const __m256i packed = _mm256_packus_epi32(Divide(secondLow, magic, shift), Divide(secondHigh, magic, shift));
        stage[k] = _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
      }
      Transpose8x8WordsTwice(stage);
      Transpose8x8WordsTwice(stage + 8);
      const int32_t count = m - x0 < 16 ? m - x0 : 16;
      for (int32_t i = 0; i < live; ++i) {
        const int32_t k = i & 7;
        const __m256i row = i < 8 ? _mm256_permute2x128_si256(stage[k], stage[8 + k], 0x20)
                                  : _mm256_permute2x128_si256(stage[k], stage[8 + k], 0x31);
        uint16_t* o = out[i] + x0;
        if (count == 16) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), row);
        } else {
          uint16_t part[16];
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(part), row);
          std::memcpy(o, part, static_cast<size_t>(count) * 2);
        }
      }
    }
  }
}

}  // namespace avx2

#endif
