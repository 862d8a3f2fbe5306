#include "module/blur/blur_shadow_alpha.h"

#include <cstddef>

#include "module/blur/alpha_plane.h"
#include "module/blur/blur_plane.h"
#include "module/blur/blur_sweep.h"
#include "module/common/global_data.h"
#include "module/common/host_text.h"
#include "module/common/string_table.h"
#include "module/host/commands.h"

namespace {

// What the user reads when the host has no table to ask.
constexpr const char* kNoMemoryText = "Not enough memory to create blur for Pixmere Layer Effect.";
// BlurRect is 16-bit; frame setup keeps worlds well inside it.
constexpr int32_t kMaxSide = 32767;

ErrCode ReportShortage(InData* in, OutData* out) {
  const char* text = LocalText(in, StrBlurOutOfMemory);
  // Copied, not formatted: a translation may contain '%'.
  PutText(in->utils, out->message, kMessageBytes, text != nullptr ? text : kNoMemoryText);
  out->flags |= kOutFlagShowMessage;
  return kErrOutOfMemory;
}

// Null when the host has none; otherwise the handle, locked into *memory.
HostHandle TakeBuffer(const UtilCallbacks* u, int32_t bytes, void** memory) {
  HostHandle h = u->NewHandle(static_cast<uint32_t>(bytes));
  if (h != nullptr) *memory = u->LockHandle(h);
  return h;
}

}  // namespace

ErrCode BlurShadowAlpha(InData* in, OutData* out, Fixed blurValue, Fixed intensityValue,
                        PixelWorld* world) {
  const int32_t w = world->width;
  const int32_t h = world->height;
  if (w <= 0 || h <= 0) return kErrNone;
  if (w > kMaxSide || h > kMaxSide) return kErrBadWorld;

  // With both sides at most 32767 every size fits a signed 32-bit number.
  const int32_t planeBytes = w * h;
  const UtilCallbacks* u = in->utils;

  void* alpha = nullptr;
  void* inter = nullptr;
  void* sums = nullptr;
  HostHandle alphaHandle = TakeBuffer(u, planeBytes, &alpha);
  if (alphaHandle == nullptr) return ReportShortage(in, out);

  ErrCode err = kErrNone;
  HostHandle interHandle = TakeBuffer(u, 2 * planeBytes, &inter);
  HostHandle sumsHandle = nullptr;
  if (interHandle == nullptr) {
    err = ReportShortage(in, out);
  } else {
    sumsHandle = TakeBuffer(u, 8 * (w > h ? w : h), &sums);
    if (sumsHandle == nullptr) err = ReportShortage(in, out);
  }

  if (err == kErrNone) {
    auto* plane = static_cast<uint8_t*>(alpha);
    auto* pixels = static_cast<uint8_t*>(world->data);
    const BlurRect rect{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
    // The vector kernels read and write the alpha bytes where they lie, in one sweep; the
    // same bytes come out of the plain way through the plane.
    if (!BlurAlphaInPlace(blurValue, intensityValue, world, PlaneRef{plane, w}, PlaneRef{inter, 2 * w},
                          static_cast<int32_t*>(sums))) {
      ExtractAlpha(pixels, world->rowBytes, w, h, plane, w);
      BlurPlane(blurValue, intensityValue, rect, PlaneRef{plane, w}, PlaneRef{inter, 2 * w},
                static_cast<int32_t*>(sums));
      WriteBackAlpha(plane, w, w, h, pixels, world->rowBytes);
    }
  }

  // Disposed while still locked; the host needs no separate unlock.
  u->DisposeHandle(alphaHandle);
  if (interHandle != nullptr) u->DisposeHandle(interHandle);
  if (sumsHandle != nullptr) u->DisposeHandle(sumsHandle);
  return err;
}
