#include "module/shift/column_blend.h"

#include <cstddef>

#include "module/shift/blend_bytes.h"

void ShiftColumnBand8(PixelWorld* world, Fixed amount, int32_t x0, int32_t x1) {
  if (x1 <= x0) return;
  const int32_t n = static_cast<int16_t>(static_cast<uint16_t>(amount >> 16));
  const uint32_t f = static_cast<uint32_t>(amount) & 0xFFFFu;
  const int32_t h = world->height;
  const ptrdiff_t step = static_cast<ptrdiff_t>(world->rowBytes >> 2) * 4;
  uint8_t* band = static_cast<uint8_t*>(world->data) + 4 * static_cast<ptrdiff_t>(x0);
  const ptrdiff_t bytes = 4 * static_cast<ptrdiff_t>(x1 - x0);
  // Rows outside the world read as transparent.
  auto row = [&](int64_t y) -> uint8_t* { return y >= 0 && y < h ? band + static_cast<ptrdiff_t>(y) * step : nullptr; };
  // Output row y reads rows y - n - 1 and y - n; going away from them keeps both unread
  // rows unchanged, so the shift needs no copy.
  if (n >= 0) {
    for (int64_t y = h - 1; y >= 0; --y) BlendBytes(row(y - n - 1), row(y - n), row(y), bytes, f);
  } else {
    for (int64_t y = 0; y < h; ++y) BlendBytes(row(y - n - 1), row(y - n), row(y), bytes, f);
  }
}
