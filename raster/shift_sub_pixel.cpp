/*
 * Shifts an image in place by a fixed-point distance, all rows first and then all columns of that
 * result, using a one-row scratch world for the line being moved. The first error stops the
 * remaining work, and two zero amounts return before anything is allocated or reported.
 */
#include "raster/shift_sub_pixel.h"

#include "host/commands.h"
#include "raster/shift_line.h"

namespace {

// Progress values are counts the host chose; wrap rather than overflow.
int32_t Plus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

ErrCode ShiftSubPixel(InData* in, Fixed horizontal, Fixed vertical, int32_t progressBase,
                      int32_t progressTotal, PixelWorld* world) {
  if (horizontal == 0 && vertical == 0) return kErrNone;
  const UtilCallbacks* u = in->utils;
  const int32_t width = world->width;
  const int32_t height = world->height;

  // One pixel longer than the longer side, of the world's own depth.
  PixelWorld scratch{};
  ErrCode err = u->NewWorld(in->effectRef, (width > height ? width : height) + 1, 1,
                            world->flags & kWorldDeep, &scratch);
  if (err != kErrNone) return err;

  err = u->Fill(in->effectRef, nullptr, nullptr, &scratch);
  for (int32_t y = 0; err == kErrNone && y < height; ++y) {
    if (horizontal != 0) err = ShiftRow(world, horizontal, static_cast<int16_t>(y), &scratch);
    // Reported even when this direction has no shift, so the count always spans height plus width:
    // from base 10 with 100 rows, the columns start at 110.
    if (err == kErrNone) err = in->Progress(in->effectRef, Plus(progressBase, y), progressTotal);
  }
  if (err == kErrNone) err = u->Fill(in->effectRef, nullptr, nullptr, &scratch);
  for (int32_t x = 0; err == kErrNone && x < width; ++x) {
    if (vertical != 0) err = ShiftColumn(world, vertical, static_cast<int16_t>(x), &scratch);
    if (err == kErrNone) err = in->Progress(in->effectRef, Plus(Plus(progressBase, height), x), progressTotal);
  }

  // Runs after a failed pass too, so the scratch is still given back; its own error is returned
  // only when the passes succeeded.
  const ErrCode disposed = u->DisposeWorld(in->effectRef, &scratch);
  return err != kErrNone ? err : disposed;
}
