// Rectangle checks shared by the pixel services.
#pragma once

#include <cstdint>

#include "module/host/types.h"

namespace hostsim {

inline Rect WholeWorld(const PixelWorld* w) {
  return w != nullptr ? Rect{0, 0, w->width, w->height} : Rect{0, 0, 0, 0};
}

// Inverted rectangles count as empty too, not just those of zero width or height.
inline bool IsEmpty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

inline bool Inside(const Rect& r, const PixelWorld& w) {
  // Right and bottom are exclusive, so they may equal the world's size.
  return r.left >= 0 && r.top >= 0 && r.right <= w.width && r.bottom <= w.height;
}

inline unsigned char* PixelAt(const PixelWorld& w, int32_t x, int32_t y, int32_t pixelBytes) {
  // Widened before multiplying: row 40000 at 65536 bytes a row is offset 2621440000, past int32.
  return static_cast<unsigned char*>(w.data) + int64_t(y) * w.rowBytes + int64_t(x) * pixelBytes;
}

}  // namespace hostsim
