// Copy: moves a rectangle of pixels between worlds of one depth, a row at a time.
#include <cstring>

#include "hostsim/host_impl.h"
#include "hostsim/world_rects.h"

namespace hostsim::callbacks {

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
  const bool bottomUp = src->data == dst->data && d.top > s.top;
  for (int64_t i = 0; i < h; ++i) {
    const int32_t row = static_cast<int32_t>(bottomUp ? h - 1 - i : i);
    std::memmove(PixelAt(*dst, d.left, d.top + row, ps), PixelAt(*src, s.left, s.top + row, ps),
                 rowLen);
  }
  return 0;
}

}  // namespace hostsim::callbacks
