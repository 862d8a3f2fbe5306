/*
 * Supplies the 16-byte SSE2 operations for the two byte blends. BlendAll and LaggedAll take Lanes
 * as a type argument and call its static functions; BlendAll is also handed the scalar kernel.
 */
#include "module/simd/simd_kernels.h"

#if SHADOWFX_X86_KERNELS
#include <emmintrin.h>

#include "module/shift/blend_bytes_lanes.h"

namespace sse2 {

namespace {

struct Lanes {
  using R = __m128i;
  static R Zero() { return _mm_setzero_si128(); }
  static R Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, R v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static R Set16(int16_t w) { return _mm_set1_epi16(w); }
  static R UnpackLo8(R a, R b) { return _mm_unpacklo_epi8(a, b); }
  static R UnpackHi8(R a, R b) { return _mm_unpackhi_epi8(a, b); }
  static R Sub16(R a, R b) { return _mm_sub_epi16(a, b); }
  static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
  static R MulHi16(R a, R b) { return _mm_mulhi_epi16(a, b); }
  static R MulLo16(R a, R b) { return _mm_mullo_epi16(a, b); }
  static R Srl16_15(R a) { return _mm_srli_epi16(a, 15); }
  static R PackUs16(R a, R b) { return _mm_packus_epi16(a, b); }
  // Pairs each byte with the one four before it across a register boundary: result bytes 0 to 3
  // are bytes 12 to 15 of prev, and bytes 4 to 15 are bytes 0 to 11 of cur.
  static R Lag4(R prev, R cur) { return _mm_or_si128(_mm_slli_si128(cur, 4), _mm_srli_si128(prev, 12)); }
  static R Avg8(R a, R b) { return _mm_avg_epu8(a, b); }
};

}  // namespace

void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f) {
  BlendAll<Lanes>(a, b, out, count, f, scalar::BlendBytes);
}

void BlendLagged(uint8_t* line, ptrdiff_t count, uint32_t f) { LaggedAll<Lanes>(line, count, f); }

}  // namespace sse2

#endif
