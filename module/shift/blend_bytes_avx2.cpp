#include "module/simd/simd_kernels.h"

#if SHADOWFX_X86_KERNELS
#include <immintrin.h>

#include "module/shift/blend_bytes_lanes.h"

namespace avx2 {

namespace {

// The unpacks and the pack work within each 128-bit lane, and undo each other there, so
// the bytes keep their places.
struct Lanes {
  using R = __m256i;
  static R Zero() { return _mm256_setzero_si256(); }
  static R Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(uint8_t* p, R v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static R Set16(int16_t w) { return _mm256_set1_epi16(w); }
  static R UnpackLo8(R a, R b) { return _mm256_unpacklo_epi8(a, b); }
  static R UnpackHi8(R a, R b) { return _mm256_unpackhi_epi8(a, b); }
  static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
  static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
  static R MulHi16(R a, R b) { return _mm256_mulhi_epi16(a, b); }
  static R MulLo16(R a, R b) { return _mm256_mullo_epi16(a, b); }
  static R Srl16_15(R a) { return _mm256_srli_epi16(a, 15); }
  static R PackUs16(R a, R b) { return _mm256_packus_epi16(a, b); }
  static R Lag4(R prev, R cur) { return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 12); }
  static R Avg8(R a, R b) { return _mm256_avg_epu8(a, b); }
};

}  // namespace

void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f) {
  // The last bytes that fill no whole register go through the SSE2 kernel.
  BlendAll<Lanes>(a, b, out, count, f, sse2::BlendBytes);
}

void BlendLagged(uint8_t* line, ptrdiff_t count, uint32_t f) { LaggedAll<Lanes>(line, count, f); }

}  // namespace avx2

#endif
