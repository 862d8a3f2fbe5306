// Sixteen pixels per step: masks and packs one way, unpacks and merges the other.
#include "module/simd/simd_kernels.h"

#if SHADOWFX_X86_KERNELS
#include <emmintrin.h>

namespace sse2 {

void ExtractAlpha(const uint8_t* pixels, int32_t pixelRowBytes, int32_t width, int32_t height,
                  uint8_t* plane, int32_t planeRowBytes) {
  // x86 is little-endian, so the low byte of each 32-bit lane is the pixel's first byte in memory,
  // its alpha.
  const __m128i low = _mm_set1_epi32(0xFF);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* px = pixels + static_cast<ptrdiff_t>(y) * pixelRowBytes;
    uint8_t* a = plane + static_cast<ptrdiff_t>(y) * planeRowBytes;
    int32_t x = 0;
    // Only whole groups of sixteen are loaded, so no access passes the row's end: width 35 takes
    // two steps, and the loop below copies pixels 32 to 34.
    for (; x + 16 <= width; x += 16) {
      const uint8_t* p = px + 4 * static_cast<ptrdiff_t>(x);
      const __m128i p0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), low);
      const __m128i p1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), low);
      const __m128i p2 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), low);
      const __m128i p3 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), low);
      // Masked values are 0 to 255, so neither pack saturates, and both keep the order: p0 to p3
      // become bytes 0 to 15.
      const __m128i w = _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x), w);
    }
    for (; x < width; ++x) a[x] = px[4 * static_cast<ptrdiff_t>(x)];
  }
}

void WriteBackAlpha(const uint8_t* plane, int32_t planeRowBytes, int32_t width, int32_t height,
                    uint8_t* pixels, int32_t pixelRowBytes) {
  const __m128i colour = _mm_set1_epi32(static_cast<int32_t>(0xFFFFFF00u));
  const __m128i zero = _mm_setzero_si128();
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* px = pixels + static_cast<ptrdiff_t>(y) * pixelRowBytes;
    const uint8_t* a = plane + static_cast<ptrdiff_t>(y) * planeRowBytes;
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
      uint8_t* p = px + 4 * static_cast<ptrdiff_t>(x);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
      const __m128i lo = _mm_unpacklo_epi8(v, zero);
      const __m128i hi = _mm_unpackhi_epi8(v, zero);
      // Widening twice with zeros leaves each alpha in the low byte of its lane and zeros over the
      // colour bytes, so the OR below cannot alter them. alpha[k] holds pixels 4k to 4k + 3.
      const __m128i alpha[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
      for (int k = 0; k < 4; ++k) {
        __m128i* q = reinterpret_cast<__m128i*>(p + 16 * k);
        // Colour bytes are stored back as they were just read, unlike in the scalar loop, so
        // nothing else may write them meanwhile.
        const __m128i old = _mm_and_si128(_mm_loadu_si128(q), colour);
        _mm_storeu_si128(q, _mm_or_si128(old, alpha[k]));
      }
    }
    for (; x < width; ++x) px[4 * static_cast<ptrdiff_t>(x)] = a[x];
  }
}

}  // namespace sse2

#endif
