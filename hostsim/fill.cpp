// Fill: sets a rectangle of a world to one colour; the whole world to zero by default.
#include <cstring>

#include "hostsim/host_impl.h"
#include "hostsim/world_rects.h"

namespace hostsim::callbacks {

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
  unsigned char* first = PixelAt(*world, r.left, r.top, ps);
  if (uniform) {
    std::memset(first, pixel[0], rowLen);
  } else {
    for (int32_t x = 0; x < width; ++x) std::memcpy(first + size_t(x) * ps, pixel, size_t(ps));
  }
  for (int32_t y = r.top + 1; y < r.bottom; ++y) {
    unsigned char* row = PixelAt(*world, r.left, y, ps);
    if (uniform)
      std::memset(row, pixel[0], rowLen);
    else
      std::memcpy(row, first, rowLen);
  }
  return 0;
}

}  // namespace hostsim::callbacks
