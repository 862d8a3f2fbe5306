#include "module/blur/blur_sweep.h"

#include <cstddef>

#include "module/blur/blur_columns.h"
#include "module/blur/blur_plan.h"
#include "module/simd/simd_kernels.h"

namespace {

constexpr int32_t kStrip = 16;

// Intermediate rows kept: when the rows of a strip are written, the column pass still
// needs the 2r rows before them. A multiple of the strip, so a strip never wraps.
int32_t RingRows(int32_t r) { return (2 * r + kStrip + kStrip - 1) / kStrip * kStrip; }

}  // namespace

bool BlurAlphaInPlace(Fixed blurValue, Fixed intensityValue, PixelWorld* world, PlaneRef alphaPlane,
                      PlaneRef interPlane, int32_t* columnSums) {
  const SimdKernels& k = ActiveKernels();
  if (k.blurRows == nullptr || k.blurColumns == nullptr) return false;
  const int32_t w = world->width, h = world->height;
  if (w <= 0 || h <= 0) return true;
  const BlurSetup s = BlurSetupOf(blurValue, intensityValue);
  const int32_t normaliser = BlurNormaliser(s.gain, s.r);
  if (!ColumnKernelsTake(normaliser, s.r)) return false;

  auto* pixels = static_cast<uint8_t*>(world->data);
  auto* inter = static_cast<uint16_t*>(interPlane.data);
  const ptrdiff_t interStride = interPlane.rowBytes >> 1;
  const int32_t ring = RingRows(s.r) < h ? RingRows(s.r) : 0;
  const RowDivisor div = MakeRowDivisor(s.r * s.r);
  // The alpha plane has no other use here: it holds the row kernel's ring when it can.
  uint8_t* ringScratch = int64_t{w} * h >= static_cast<int64_t>(kRowRingBytes) ? static_cast<uint8_t*>(alphaPlane.data)
                                                                              : nullptr;
  const ColumnJob job{inter, interPlane.rowBytes, ring, pixels, world->rowBytes, 4, w, h, s.r, normaliser,
                      columnSums};
  int32_t done = 1 - s.r;  // the column steps run so far
  for (int32_t y0 = 0; y0 < h; y0 += kStrip) {
    const int32_t rows = h - y0 < kStrip ? h - y0 : kStrip;
    uint16_t* interRow = inter + static_cast<ptrdiff_t>(ring > 0 ? y0 % ring : y0) * interStride;
    k.blurRows(pixels + static_cast<ptrdiff_t>(y0) * world->rowBytes, interRow, rows, world->rowBytes,
               interPlane.rowBytes, w, s.r, div, 4, ringScratch);
    // Step p reads rows up to p - 1 + r; those up to y0 + rows - 1 are ready now.
    const int32_t ready = y0 + rows >= h ? h : y0 + rows - s.r + 1;
    if (ready > done) {
      k.blurColumns(job, done, ready);
      done = ready;
    }
  }
  return true;
}
