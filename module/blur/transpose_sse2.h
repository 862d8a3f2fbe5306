// Register transposes for the SSE2 and AVX2 kernels. Internal linkage on purpose: each
// kernel file gets its own copy built with its own instruction set, so a file built for
// SSE2 never calls one built for AVX2.
#pragma once

#include <emmintrin.h>

namespace {

// v[i] holds row i of a 16 x 16 block of bytes; afterwards v[k] holds column k.
inline void Transpose16x16Bytes(__m128i* v) {
  __m128i b[16], c[16], d[16];
  for (int i = 0; i < 8; ++i) {
    b[2 * i] = _mm_unpacklo_epi8(v[2 * i], v[2 * i + 1]);      // rows 2i, 2i+1: columns 0-7
    b[2 * i + 1] = _mm_unpackhi_epi8(v[2 * i], v[2 * i + 1]);  // columns 8-15
  }
  // c[4g + q]: rows 4g..4g+3, columns 4q..4q+3.
  for (int g = 0; g < 4; ++g) {
    c[4 * g + 0] = _mm_unpacklo_epi16(b[4 * g], b[4 * g + 2]);
    c[4 * g + 1] = _mm_unpackhi_epi16(b[4 * g], b[4 * g + 2]);
    c[4 * g + 2] = _mm_unpacklo_epi16(b[4 * g + 1], b[4 * g + 3]);
    c[4 * g + 3] = _mm_unpackhi_epi16(b[4 * g + 1], b[4 * g + 3]);
  }
  // d[8h + e]: rows 8h..8h+7, columns 2e, 2e+1.
  for (int h = 0; h < 2; ++h) {
    for (int q = 0; q < 4; ++q) {
      d[8 * h + 2 * q] = _mm_unpacklo_epi32(c[8 * h + q], c[8 * h + 4 + q]);
      d[8 * h + 2 * q + 1] = _mm_unpackhi_epi32(c[8 * h + q], c[8 * h + 4 + q]);
    }
  }
  for (int e = 0; e < 8; ++e) {
    v[2 * e] = _mm_unpacklo_epi64(d[e], d[8 + e]);
    v[2 * e + 1] = _mm_unpackhi_epi64(d[e], d[8 + e]);
  }
}

// v[i] holds eight 16-bit values of row i; afterwards v[k] holds column k.
inline void Transpose8x8Words(__m128i* v) {
  const __m128i t0 = _mm_unpacklo_epi16(v[0], v[1]);
  const __m128i t1 = _mm_unpackhi_epi16(v[0], v[1]);
  const __m128i t2 = _mm_unpacklo_epi16(v[2], v[3]);
  const __m128i t3 = _mm_unpackhi_epi16(v[2], v[3]);
  const __m128i t4 = _mm_unpacklo_epi16(v[4], v[5]);
  const __m128i t5 = _mm_unpackhi_epi16(v[4], v[5]);
  const __m128i t6 = _mm_unpacklo_epi16(v[6], v[7]);
  const __m128i t7 = _mm_unpackhi_epi16(v[6], v[7]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2);
  const __m128i u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3);
  const __m128i u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6);
  const __m128i u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7);
  const __m128i u7 = _mm_unpackhi_epi32(t5, t7);
  v[0] = _mm_unpacklo_epi64(u0, u4);
  v[1] = _mm_unpackhi_epi64(u0, u4);
  v[2] = _mm_unpacklo_epi64(u1, u5);
  v[3] = _mm_unpackhi_epi64(u1, u5);
  v[4] = _mm_unpacklo_epi64(u2, u6);
  v[5] = _mm_unpackhi_epi64(u2, u6);
  v[6] = _mm_unpacklo_epi64(u3, u7);
  v[7] = _mm_unpackhi_epi64(u3, u7);
}

}  // namespace
