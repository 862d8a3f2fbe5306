// Iterate: runs the module's pixel function over every pixel of an 8-bit world, in place.
// Rows are independent, so a large area is spread over the host's threads; the code
// returned and the progress reported are those of a walk in row order.
#include <atomic>

#include "hostsim/host_impl.h"
#include "hostsim/row_bands.h"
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
  // The first row (in row order) whose pixel function failed, and its code; rows after it
  // are not reported, as a walk in order would have stopped there.
  std::atomic<int64_t> failedRow{rows};
  ErrCode failedCode = 0;
  std::atomic<int64_t> stoppedRow{rows};  // the first row after which a stop was seen
  PieceMutex mutex;  // the failure record and the progress reports
  int64_t finished = 0;

  auto runRow = [&](int64_t i) {
    const int32_t y = static_cast<int32_t>(a.top + i);
    auto* out = reinterpret_cast<Pixel8*>(PixelAt(*dst, a.left, y, 4));
    Pixel8* inRow = src != nullptr ? reinterpret_cast<Pixel8*>(PixelAt(*src, a.left, y, 4)) : out;
    // In locals, so that the pixel function's call (which may write anywhere) leaves them
    // in registers rather than reloaded for every pixel.
    const PixelFn pixel = fn;
    void* const user = refcon;
    const int32_t left = a.left, right = a.right;
    for (int32_t x = left; x < right; ++x) {
      const int32_t k = x - left;
      if (ErrCode err = pixel(user, x, y, inRow + k, out + k)) {
        PieceLock lock(mutex);
        if (i < failedRow.load()) {
          failedRow.store(i);
          failedCode = err;
        }
        return false;
      }
    }
    if (host->progressObserver != nullptr) {
      PieceLock lock(mutex);
      const int64_t done = progressBase + ++finished * span / rows;
      host->progressObserver(host->progressUser, static_cast<int32_t>(done), progressTotal);
    }
    if (host->impl->StopRequested()) {
      PieceLock lock(mutex);
      if (i < stoppedRow.load()) stoppedRow.store(i);
      return false;
    }
    return true;
  };

  const int64_t bytes = rows * (int64_t(a.right) - a.left) * 4;
  ForRowBands(rows, bytes, host->serviceThreads, [&](int64_t first, int64_t end) {
    for (int64_t i = first; i < end; ++i) {
      if (i > stoppedRow.load(std::memory_order_relaxed) || i > failedRow.load(std::memory_order_relaxed))
        return;
      if (!runRow(i)) return;
    }
  });
  if (failedRow.load() < rows && failedRow.load() <= stoppedRow.load()) return failedCode;
  if (stoppedRow.load() < rows) return kErrUserStop;
  return 0;
}

}  // namespace hostsim::callbacks
