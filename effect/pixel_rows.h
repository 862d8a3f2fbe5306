// Row kernels of the pixel work around a render, with the bytes of a plain loop over the
// pixels: four at a time where the processor has SSE2 (every x86-64), one at a time else.
#pragma once

#include <cstdint>

namespace shadowfx {

// count pixels r, g, b, a into a, r, g, b (the module's order).
void RgbaToArgbRow(const uint8_t* rgba, uint8_t* argb, int32_t count);
// count pixels a, r, g, b into r, g, b, a.
void ArgbToRgbaRow(const uint8_t* argb, uint8_t* rgba, int32_t count);
// count straight-alpha RGBA pixels of top drawn over dst in place (OverPixel).
void OverRow(const uint8_t* top, uint8_t* dst, int32_t count);

// The plain loops, for tests to hold the fast ones to.
namespace plain {
void RgbaToArgbRow(const uint8_t* rgba, uint8_t* argb, int32_t count);
void ArgbToRgbaRow(const uint8_t* argb, uint8_t* rgba, int32_t count);
void OverRow(const uint8_t* top, uint8_t* dst, int32_t count);
}  // namespace plain

}  // namespace shadowfx
