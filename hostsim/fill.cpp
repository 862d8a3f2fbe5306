// Fill: sets a rectangle of a world to one colour; the whole world to zero by default.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hostsim/host_impl.h"
#include "hostsim/row_bands.h"
#include "hostsim/world_rects.h"

namespace hostsim::callbacks {

namespace {

// Past this a fill cannot stay in the cache anyway: its stores bypass it rather than first
// reading every line they overwrite.
constexpr size_t kStreamingBytes = size_t(4) << 20;

void SetBytes(unsigned char* p, unsigned char value, size_t n, bool streaming) {
#if defined(__SSE2__)
  if (streaming) {
    size_t k = 0;
    for (; k < n && (reinterpret_cast<uintptr_t>(p + k) & 15) != 0; ++k) p[k] = value;
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    for (; k + 64 <= n; k += 64) {
      __m128i* q = reinterpret_cast<__m128i*>(p + k);
      _mm_stream_si128(q, v);
      _mm_stream_si128(q + 1, v);
      _mm_stream_si128(q + 2, v);
      _mm_stream_si128(q + 3, v);
    }
    for (; k < n; ++k) p[k] = value;
    return;
  }
#endif
  (void)streaming;
  std::memset(p, value, n);
}

}  // namespace

ErrCode Fill(EffectRef ref, const Pixel8* color, const Rect* rect, PixelWorld* world) {
  Host* host = HostOf(ref);
  if (host == nullptr) return kErrBadParam;
  if (ErrCode fault = 0; host->impl->Hit(Callback::Fill, &fault)) return fault;
  if (world == nullptr) return kErrBadParam;
  const Rect r = rect != nullptr ? *rect : WholeWorld(world);
  if (IsEmpty(r)) return 0;
  if (!Inside(r, *world) || world->data == nullptr) return kErrBadRect;

  const Pixel8 c = color != nullptr ? *color : Pixel8{0, 0, 0, 0};
  const int32_t ps = PixelBytesOf(world->flags);
  unsigned char pixel[8];
  if (ps == 4) {
    std::memcpy(pixel, &c, 4);
  } else {
    // An 8-bit colour in a 16-bit world spans the full 16-bit range (255 → 65535).
    const Pixel16 deep{uint16_t(c.alpha * 257), uint16_t(c.red * 257), uint16_t(c.green * 257),
                       uint16_t(c.blue * 257)};
    std::memcpy(pixel, &deep, 8);
  }
  bool uniform = true;
  for (int32_t i = 1; i < ps; ++i) uniform = uniform && pixel[i] == pixel[0];

  const int32_t width = r.right - r.left;
  const size_t rowLen = size_t(width) * size_t(ps);
  const size_t rows = size_t(r.bottom - r.top);
  const bool packedRows = rowLen == size_t(world->rowBytes);
  const bool streaming = rowLen * rows >= kStreamingBytes;
  // Bands of rows on the host's threads; each band starts from its own first row.
  ForRowBands(int64_t(rows), int64_t(rowLen * rows), host->serviceThreads, [&](int64_t b, int64_t e) {
    unsigned char* first = PixelAt(*world, r.left, r.top + int32_t(b), ps);
    if (uniform && packedRows) {
      // Whole rows with no padding between them: one block.
      std::memset(first, pixel[0], rowLen * size_t(e - b));
      return;
    }
    if (uniform) {
      SetBytes(first, pixel[0], rowLen, streaming);
    } else {
      for (int32_t x = 0; x < width; ++x) std::memcpy(first + size_t(x) * ps, pixel, size_t(ps));
    }
    for (int64_t y = b + 1; y < e; ++y) {
      unsigned char* row = PixelAt(*world, r.left, r.top + int32_t(y), ps);
      if (uniform)
        SetBytes(row, pixel[0], rowLen, streaming);
      else
        std::memcpy(row, first, rowLen);
    }
#if defined(__SSE2__)
    if (streaming) _mm_sfence();
#endif
  });
  return 0;
}

}  // namespace hostsim::callbacks
