// The row pass sixteen rows at a time, one row per 32-bit lane: the ring holds every
// column already widened, rows 0-3 and 8-11 in one register and 4-7 and 12-15 in the other,
// so the running sums need no shuffle and the unsigned pack of the two quotient registers
// gives the sixteen rows in order. From pixels, 8 x 8 transposes of whole pixels move the
// alpha bytes into place; the outputs go back into the rows through two 8 x 8 transposes
// of 16-bit values per instruction.
#include "module/simd/simd_kernels.h"

#if SHADOWFX_X86_KERNELS
#include <immintrin.h>

#include <cstring>

#include "module/blur/row_ring.h"
#include "module/blur/transpose_sse2.h"

namespace avx2 {

namespace {

// A column of the ring: two registers, a with rows 0-3 | 8-11 and b with rows 4-7 |
// 12-15, kept through unaligned moves, since neither a 64-bit Windows stack nor the host's
// memory promises 32-byte alignment.
struct Ring {
  uint8_t (*bytes)[64];  // kRing columns
  __m256i A(int32_t j) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes[j & kRingMask])); }
  __m256i B(int32_t j) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes[j & kRingMask] + 32)); }
  void Set(int32_t j, __m256i a, __m256i b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes[j & kRingMask]), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes[j & kRingMask] + 32), b);
  }
  void SetA(int32_t j, __m256i a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes[j & kRingMask]), a); }
  void SetB(int32_t j, __m256i b) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes[j & kRingMask] + 32), b); }
};

// How far ahead of the block being filled each row's pixels are fetched.
constexpr ptrdiff_t kPrefetchBytes = 512;

// The strip's rows as the byte transpose must see them for its columns to widen into a, b.
constexpr int kSplitOrder[16] = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};

// v[i] holds eight 32-bit values of row i; afterwards v[k] holds column k.
inline void Transpose8x8Dwords(__m256i* v) {
  __m256i t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_epi32(v[2 * i], v[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi32(v[2 * i], v[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i) {
    u[4 * i + 0] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
    u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
    u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
    u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    v[k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x20);
    v[4 + k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x31);
  }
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

// Columns j .. j + 15 (j a multiple of 16) into the ring; those at or past m are zero.
template <int kStep>
inline void Fill(const Strip& strip, int32_t j, int32_t m, Ring& ring) {
  if (j >= m) {
    for (int k = 0; k < 16; ++k) ring.Set(j + k, _mm256_setzero_si256(), _mm256_setzero_si256());
    return;
  }
  const int32_t inside = m - j < 16 ? m - j : 16;
  if constexpr (kStep == 1) {
    __m128i v[16];
    for (int i = 0; i < 16; ++i) {
      if (inside == 16) {
        v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(strip.in[i] + j));
      } else {
        alignas(16) uint8_t part[16] = {};
        std::memcpy(part, strip.in[i] + j, static_cast<size_t>(inside));
        v[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(part));
      }
    }
    Transpose16x16Bytes(v);  // byte i of a column: row kSplitOrder[i]
    for (int k = 0; k < 16; ++k) ring.Set(j + k, _mm256_cvtepu8_epi32(v[k]), _mm256_cvtepu8_epi32(_mm_srli_si128(v[k], 8)));
  } else {
    // Whole pixels: the alpha byte is the low byte of each, and the transposes of the rows
    // 0-3, 8-11 and of 4-7, 12-15 give the two registers of each column directly.
    const __m256i low = _mm256_set1_epi32(0xFF);
    for (int i = 0; i < 16; ++i) _mm_prefetch(reinterpret_cast<const char*>(strip.in[i] + static_cast<ptrdiff_t>(j) * 4 + kPrefetchBytes), _MM_HINT_T0);
    for (int half = 0; half < 2; ++half) {
      const int32_t x = j + 8 * half;
      for (int g = 0; g < 2; ++g) {
        __m256i v[8];
        for (int i = 0; i < 8; ++i) {
          const uint8_t* p = strip.in[kSplitOrder[8 * g + i]] + static_cast<ptrdiff_t>(x) * 4;
          if (x + 8 <= m) {
            v[i] = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), low);
          } else {
            int32_t part[8] = {};
            for (int32_t k = 0; x + k < m && k < 8; ++k) part[k] = p[4 * k];
            v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(part));
          }
        }
        Transpose8x8Dwords(v);
        for (int k = 0; k < 8; ++k) {
          if (g == 0) {
            ring.SetA(x + k, v[k]);
          } else {
            ring.SetB(x + k, v[k]);
          }
        }
      }
    }
  }
}

// ((s << preShift) * magic) >> 32 in eight 32-bit lanes, in order.
inline __m256i Divide(__m256i s, __m256i magic, __m128i preShift) {
  const __m256i shifted = _mm256_sll_epi32(s, preShift);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(shifted, magic), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(shifted, 32), magic);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

template <int kStep>
void BlurRowsOf(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes, int32_t dstRowBytes,
                int32_t m, int32_t r, RowDivisor div, uint8_t* ringBytes) {
  Ring ring{reinterpret_cast<uint8_t(*)[64]>(ringBytes)};
  const __m256i magic = _mm256_set1_epi64x(static_cast<int64_t>(div.magic));
  const __m128i preShift = _mm_cvtsi32_si128(div.preShift);
  for (int32_t y0 = 0; y0 < rows; y0 += 16) {
    const Strip strip =
        StripAt(src, dst, rows, srcRowBytes, dstRowBytes, y0, kStep == 1 ? kSplitOrder : kNaturalOrder);
    // Zero columns before the row's start.
    std::memset(ringBytes, 0, size_t{64} * kRing);
    __m256i firstA = _mm256_setzero_si256(), firstB = _mm256_setzero_si256();
    __m256i secondA = _mm256_setzero_si256(), secondB = _mm256_setzero_si256();
    auto step = [&](int32_t p) {
      const int32_t l = p - 1 + r, c = p - 1, t = p - 1 - r;
      const __m256i ca = ring.A(c), cb = ring.B(c);
      firstA = _mm256_add_epi32(firstA, _mm256_sub_epi32(_mm256_add_epi32(ring.A(l), ring.A(t)), _mm256_add_epi32(ca, ca)));
      firstB = _mm256_add_epi32(firstB, _mm256_sub_epi32(_mm256_add_epi32(ring.B(l), ring.B(t)), _mm256_add_epi32(cb, cb)));
      secondA = _mm256_add_epi32(secondA, firstA);
      secondB = _mm256_add_epi32(secondB, firstB);
    };
    auto block = [&](int32_t x0, int32_t count) {
      // stage[k]: position x0 + k, rows 0-7 in the low lane and 8-15 in the high one. The
      // quotients are at most 65280, so the unsigned pack keeps them.
      __m256i stage[16];
      for (int32_t k = 0; k < 16; ++k) {
        step(x0 + k);
        stage[k] = _mm256_packus_epi32(Divide(secondA, magic, preShift), Divide(secondB, magic, preShift));
      }
      Transpose8x8WordsTwice(stage);
      Transpose8x8WordsTwice(stage + 8);
      for (int32_t i = 0; i < strip.live; ++i) {
        const int32_t k = i & 7;
        const __m256i row = i < 8 ? _mm256_permute2x128_si256(stage[k], stage[8 + k], 0x20)
                                  : _mm256_permute2x128_si256(stage[k], stage[8 + k], 0x31);
        uint16_t* o = strip.out[i] + x0;
        if (count == 16) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), row);
        } else {
          uint16_t part[16];
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(part), row);
          std::memcpy(o, part, static_cast<size_t>(count) * 2);
        }
      }
    };
    WalkStrip(m, r, [&](int32_t j) { Fill<kStep>(strip, j, m, ring); }, step, block);
  }
}

void BlurRowsWithRing(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes, int32_t dstRowBytes,
                      int32_t m, int32_t r, RowDivisor div, int32_t srcStep, uint8_t* ring) {
  if (srcStep == 4) {
    BlurRowsOf<4>(src, dst, rows, srcRowBytes, dstRowBytes, m, r, div, ring);
  } else {
    BlurRowsOf<1>(src, dst, rows, srcRowBytes, dstRowBytes, m, r, div, ring);
  }
}

void BlurRowsOnStack(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes, int32_t dstRowBytes,
                     int32_t m, int32_t r, RowDivisor div, int32_t srcStep) {
  alignas(16) uint8_t ring[kRing][64];
  BlurRowsWithRing(src, dst, rows, srcRowBytes, dstRowBytes, m, r, div, srcStep, &ring[0][0]);
}

}  // namespace

void BlurRows(const uint8_t* src, uint16_t* dst, int32_t rows, int32_t srcRowBytes, int32_t dstRowBytes,
              int32_t m, int32_t r, RowDivisor div, int32_t srcStep, uint8_t* scratch) {
  if (scratch != nullptr) {
    BlurRowsWithRing(src, dst, rows, srcRowBytes, dstRowBytes, m, r, div, srcStep, AlignedRing(scratch));
  } else {
    BlurRowsOnStack(src, dst, rows, srcRowBytes, dstRowBytes, m, r, div, srcStep);
  }
}

}  // namespace avx2

#endif
