// Iterate: runs the module's pixel function over every pixel of an 8-bit world, in place.
#include "hostsim/host_impl.h"
#include "hostsim/world_rects.h"

namespace hostsim::callbacks {

ErrCode Iterate(InData* in, int32_t progressBase, int32_t progressTotal, PixelWorld* src,
                const Rect* area, void* refcon, PixelFn fn, PixelWorld* dst) {
  Host* host = in != nullptr ? HostOf(in->effectRef) : nullptr;
  if (host == nullptr) return kErrBadParam;
  host->iterateLog.push_back({progressBase, progressTotal});
  if (ErrCode fault = 0; host->impl->Hit(Callback::Iterate, &fault)) return fault;
  if (dst == nullptr || fn == nullptr || dst->data == nullptr) return kErrBadParam;
  if (WorldIsDeep(*dst) || (src != nullptr && WorldIsDeep(*src))) return kErrBadParam;
  const Rect a = area != nullptr ? *area : WholeWorld(dst);
  if (IsEmpty(a)) return 0;
  if (!Inside(a, *dst) || (src != nullptr && (!Inside(a, *src) || src->data == nullptr)))
    return kErrBadRect;

  const int64_t rows = int64_t(a.bottom) - a.top;
  const int64_t span = int64_t(progressTotal) - progressBase;
  for (int32_t y = a.top; y < a.bottom; ++y) {
    auto* out = reinterpret_cast<Pixel8*>(PixelAt(*dst, a.left, y, 4));
    Pixel8* inRow = src != nullptr ? reinterpret_cast<Pixel8*>(PixelAt(*src, a.left, y, 4)) : out;
    for (int32_t x = a.left; x < a.right; ++x) {
      const int32_t i = x - a.left;
      if (ErrCode err = fn(refcon, x, y, inRow + i, out + i)) return err;
    }
    if (host->progressObserver != nullptr) {
      const int64_t done = progressBase + (int64_t(y) - a.top + 1) * span / rows;
      host->progressObserver(host->progressUser, static_cast<int32_t>(done), progressTotal);
    }
    if (host->impl->StopRequested()) return kErrUserStop;
  }
  return 0;
}

}  // namespace hostsim::callbacks
