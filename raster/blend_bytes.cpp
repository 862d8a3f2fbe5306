/*
 * Mixes lines of bytes with the 16-bit fixed-point weights f and 65536 - f. The outer functions
 * drop counts of zero or less and pass the rest to the active kernels; the scalar versions work
 * byte by byte.
 */
#include "raster/blend_bytes.h"

#include "raster/simd_kernels.h"

namespace scalar {

void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f) {
  const uint32_t g = 65536u - f;
  // The direction matters when out overlaps a source, whose bytes must be read before they are
  // overwritten.
  const bool backwards = BlendBackwards(a, b, out);
  for (ptrdiff_t i = 0; i < count; ++i) {
    const ptrdiff_t k = backwards ? count - 1 - i : i;
    const uint32_t p = a != nullptr ? a[k] : 0u;
    const uint32_t c = b != nullptr ? b[k] : 0u;
    // Adding 32768 rounds to nearest: 200 and 100 with f = 16384 give 125.
    out[k] = static_cast<uint8_t>((p * f + c * g + 32768u) >> 16);
  }
}

// Blends each byte with the original byte four places before it, kept in lag because the line is
// overwritten in place; the first four blend with zero.
void BlendLagged(uint8_t* line, ptrdiff_t count, uint32_t f) {
  const uint32_t g = 65536u - f;
  uint8_t lag[4] = {0, 0, 0, 0};
  for (ptrdiff_t k = 0; k < count; ++k) {
    const uint8_t cur = line[k];
    line[k] = static_cast<uint8_t>((uint32_t{lag[k % 4]} * f + uint32_t{cur} * g + 32768u) >> 16);
    lag[k % 4] = cur;
  }
}

}  // namespace scalar

void BlendLagged(uint8_t* line, ptrdiff_t count, uint32_t f) {
  if (count > 0) ActiveKernels().blendLagged(line, count, f);
}

void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f) {
  if (count > 0) ActiveKernels().blendBytes(a, b, out, count, f);
}
