// Copy: moves a rectangle of pixels between worlds of one depth, a row at a time.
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

// Past this a copy cannot stay in the cache anyway: its stores bypass it rather than first
// reading every line they overwrite.
constexpr int64_t kStreamingBytes = int64_t(4) << 20;

// A row between different worlds, which cannot overlap.
void StreamRow(unsigned char* d, const unsigned char* s, size_t n) {
#if defined(__SSE2__)
  size_t k = 0;
  for (; k < n && (reinterpret_cast<uintptr_t>(d + k) & 15) != 0; ++k) d[k] = s[k];
  for (; k + 64 <= n; k += 64) {
    const __m128i* from = reinterpret_cast<const __m128i*>(s + k);
    __m128i* to = reinterpret_cast<__m128i*>(d + k);
    const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2), e = _mm_loadu_si128(from + 3);
    _mm_stream_si128(to, a);
    _mm_stream_si128(to + 1, b);
    _mm_stream_si128(to + 2, c);
    _mm_stream_si128(to + 3, e);
  }
  if (k < n) std::memcpy(d + k, s + k, n - k);
#else
  std::memcpy(d, s, n);
#endif
}

}  // namespace

ErrCode Copy(EffectRef ref, PixelWorld* src, PixelWorld* dst, const Rect* srcRect,
             const Rect* dstRect) {
  Host* host = HostOf(ref);
  if (host == nullptr) return kErrBadParam;
  const Rect s = srcRect != nullptr ? *srcRect : WholeWorld(src);
  const Rect d = dstRect != nullptr ? *dstRect : WholeWorld(dst);
  host->copyLog.push_back({s, d});
  if (ErrCode fault = 0; host->impl->Hit(Callback::Copy, &fault)) return fault;
  if (src == nullptr || dst == nullptr) return kErrBadRect;
  const int64_t w = int64_t(s.right) - s.left;
  const int64_t h = int64_t(s.bottom) - s.top;
  if (w != int64_t(d.right) - d.left || h != int64_t(d.bottom) - d.top) return kErrBadRect;
  if (IsEmpty(s)) return 0;
  if (!Inside(s, *src) || !Inside(d, *dst) || src->data == nullptr || dst->data == nullptr)
    return kErrBadRect;
  if (WorldIsDeep(*src) != WorldIsDeep(*dst)) return kErrBadParam;

  const int32_t ps = PixelBytesOf(src->flags);
  const size_t rowLen = size_t(w) * size_t(ps);
  // Within one buffer, go bottom-up when the rows move down so no source row is
  // overwritten before it is read.
  const bool sameBuffer = src->data == dst->data;
  const bool bottomUp = sameBuffer && d.top > s.top;
  if (!sameBuffer) {
    // Different worlds cannot overlap: bands of rows on the host's threads.
    const bool streaming = int64_t(rowLen) * h >= kStreamingBytes;
    ForRowBands(h, int64_t(rowLen) * h, host->serviceThreads, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i) {
        const int32_t row = static_cast<int32_t>(i);
        unsigned char* to = PixelAt(*dst, d.left, d.top + row, ps);
        const unsigned char* from = PixelAt(*src, s.left, s.top + row, ps);
        if (streaming)
          StreamRow(to, from, rowLen);
        else
          std::memcpy(to, from, rowLen);
      }
#if defined(__SSE2__)
      if (streaming) _mm_sfence();
#endif
    });
    return 0;
  }
  for (int64_t i = 0; i < h; ++i) {
    const int32_t row = static_cast<int32_t>(bottomUp ? h - 1 - i : i);
    std::memmove(PixelAt(*dst, d.left, d.top + row, ps), PixelAt(*src, s.left, s.top + row, ps),
                 rowLen);
  }
  return 0;
}

}  // namespace hostsim::callbacks
