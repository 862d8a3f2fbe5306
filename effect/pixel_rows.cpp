#include "effect/pixel_rows.h"

#include <bit>
#include <cstring>

#include "effect/layer_pixels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace shadowfx {
namespace plain {

namespace {

// In a 32-bit word of either byte order, moving alpha between last and first is a rotation
// by one byte.
template <bool kAlphaFirst>
void Turn(const uint8_t* in, uint8_t* out, int32_t count) {
  constexpr bool kLeft = kAlphaFirst == (std::endian::native == std::endian::little);
  for (int32_t x = 0; x < count; ++x, in += 4, out += 4) {
    uint32_t v;
    std::memcpy(&v, in, 4);
    v = kLeft ? std::rotl(v, 8) : std::rotr(v, 8);
    std::memcpy(out, &v, 4);
  }
}

}  // namespace

void RgbaToArgbRow(const uint8_t* rgba, uint8_t* argb, int32_t count) { Turn<true>(rgba, argb, count); }
void ArgbToRgbaRow(const uint8_t* argb, uint8_t* rgba, int32_t count) { Turn<false>(argb, rgba, count); }

void OverRow(const uint8_t* top, uint8_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i, top += 4, dst += 4) {
    // An opaque pixel covers, a transparent one leaves the bottom as OverPixel would
    // (a bottom without coverage becomes transparent black): no division for either.
    if (top[3] == 255) {
      std::memcpy(dst, top, 4);
    } else if (top[3] == 0) {
      if (dst[3] == 0) std::memset(dst, 0, 4);
    } else {
      uint8_t bottom[4];
      std::memcpy(bottom, dst, 4);
      OverPixel(top, bottom, dst);
    }
  }
}

}  // namespace plain

#if defined(__SSE2__)

// x86 is little-endian: alpha is a word's high byte in RGBA, its low byte in ARGB.
void RgbaToArgbRow(const uint8_t* rgba, uint8_t* argb, int32_t count) {
  int32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + size_t(x) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(argb + size_t(x) * 4),
                     _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24)));
  }
  plain::RgbaToArgbRow(rgba + size_t(x) * 4, argb + size_t(x) * 4, count - x);
}

void ArgbToRgbaRow(const uint8_t* argb, uint8_t* rgba, int32_t count) {
  int32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + size_t(x) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + size_t(x) * 4),
                     _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24)));
  }
  plain::ArgbToRgbaRow(argb + size_t(x) * 4, rgba + size_t(x) * 4, count - x);
}

// Four pixels at a time where all four of the top are opaque, or all four clear; the rest
// one at a time.
void OverRow(const uint8_t* top, uint8_t* dst, int32_t count) {
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + size_t(i) * 4));
    const __m128i ta = _mm_and_si128(t, alpha);
    const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(ta, alpha));
    const int clear = _mm_movemask_epi8(_mm_cmpeq_epi32(ta, zero));
    auto* d = reinterpret_cast<__m128i*>(dst + size_t(i) * 4);
    if (opaque == 0xFFFF) {
      _mm_storeu_si128(d, t);
    } else if (clear == 0xFFFF) {
      const __m128i b = _mm_loadu_si128(d);
      // A bottom without coverage becomes transparent black.
      _mm_storeu_si128(d, _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(b, alpha), zero), b));
    } else {
      plain::OverRow(top + size_t(i) * 4, dst + size_t(i) * 4, 4);
    }
  }
  plain::OverRow(top + size_t(i) * 4, dst + size_t(i) * 4, count - i);
}

#else

void RgbaToArgbRow(const uint8_t* rgba, uint8_t* argb, int32_t count) { plain::RgbaToArgbRow(rgba, argb, count); }
void ArgbToRgbaRow(const uint8_t* argb, uint8_t* rgba, int32_t count) { plain::ArgbToRgbaRow(argb, rgba, count); }
void OverRow(const uint8_t* top, uint8_t* dst, int32_t count) { plain::OverRow(top, dst, count); }

#endif

}  // namespace shadowfx
