/*
 * Copies the first byte of each four-byte pixel into a byte plane and back again. The loops in the
 * scalar namespace do this one pixel at a time; the global functions of the same names forward
 * their arguments unchanged to the implementation that ActiveKernels() supplies, so callers need
 * not pick one.
 */
#include "module/blur/alpha_plane.h"

#include <cstddef>

#include "module/simd/simd_kernels.h"

namespace scalar {

void ExtractAlpha(const uint8_t* pixels, int32_t pixelRowBytes, int32_t width, int32_t height,
                  uint8_t* plane, int32_t planeRowBytes) {
  for (int32_t y = 0; y < height; ++y) {
    // Widened before multiplying, so the offset of a far row does not overflow 32 bits.
    const uint8_t* px = pixels + static_cast<ptrdiff_t>(y) * pixelRowBytes;
    uint8_t* a = plane + static_cast<ptrdiff_t>(y) * planeRowBytes;
    for (int32_t x = 0; x < width; ++x) a[x] = px[4 * static_cast<ptrdiff_t>(x)];
  }
}

void WriteBackAlpha(const uint8_t* plane, int32_t planeRowBytes, int32_t width, int32_t height,
                    uint8_t* pixels, int32_t pixelRowBytes) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* px = pixels + static_cast<ptrdiff_t>(y) * pixelRowBytes;
    const uint8_t* a = plane + static_cast<ptrdiff_t>(y) * planeRowBytes;
    // Stepping by four leaves the other three bytes of each pixel unwritten.
    for (int32_t x = 0; x < width; ++x) px[4 * static_cast<ptrdiff_t>(x)] = a[x];
  }
}

}  // namespace scalar

void ExtractAlpha(const uint8_t* pixels, int32_t pixelRowBytes, int32_t width, int32_t height,
                  uint8_t* plane, int32_t planeRowBytes) {
  ActiveKernels().extractAlpha(pixels, pixelRowBytes, width, height, plane, planeRowBytes);
}

void WriteBackAlpha(const uint8_t* plane, int32_t planeRowBytes, int32_t width, int32_t height,
                    uint8_t* pixels, int32_t pixelRowBytes) {
  ActiveKernels().writeBackAlpha(plane, planeRowBytes, width, height, pixels, pixelRowBytes);
}
