#include "module/shift/shift_phases.h"

#include "module/host/commands.h"
#include "module/shift/column_blend.h"
#include "module/shift/shift_line.h"

namespace {

// Columns shifted together, a row of the band at a time. Their Progress calls are made
// first, so that a stop leaves the columns after it as they were. Whole rows stream
// through memory far faster than narrow bands, so a band spans the width of most worlds.
constexpr int32_t kColumnBand = 4096;

// Progress values are counts the host chose; wrap rather than overflow.
int32_t Plus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

ErrCode ShiftRowPhase(InData* in, Fixed amount, int32_t progressBase, int32_t progressTotal,
                      PixelWorld* world, PixelWorld* scratch) {
  ErrCode err = kErrNone;
  for (int32_t y = 0; err == kErrNone && y < world->height; ++y) {
    if (amount != 0) err = ShiftRow(world, amount, static_cast<int16_t>(y), scratch);
    if (err == kErrNone) err = in->Progress(in->effectRef, Plus(progressBase, y), progressTotal);
  }
  return err;
}

ErrCode ShiftColumnPhase(InData* in, Fixed amount, int32_t progressBase, int32_t progressTotal,
                         PixelWorld* world, PixelWorld* scratch) {
  const int32_t width = world->width;
  ErrCode err = kErrNone;
  if (amount == 0 || WorldIsDeep(*world)) {
    for (int32_t x = 0; err == kErrNone && x < width; ++x) {
      if (amount != 0) err = ShiftColumn(world, amount, static_cast<int16_t>(x), scratch);
      if (err == kErrNone) err = in->Progress(in->effectRef, Plus(progressBase, x), progressTotal);
    }
    return err;
  }
  // The band shift needs no scratch, but a scratch too short for a column fails the first
  // column, as ShiftColumn8 would.
  if (width > 0 && scratch->width < world->height) return kErrScratchTooShort;
  for (int32_t x0 = 0; err == kErrNone && x0 < width; x0 += kColumnBand) {
    const int32_t x1 = width - x0 < kColumnBand ? width : x0 + kColumnBand;
    int32_t done = x1;
    for (int32_t x = x0; x < x1; ++x) {
      err = in->Progress(in->effectRef, Plus(progressBase, x), progressTotal);
      if (err != kErrNone) {
        done = x + 1;
        break;
      }
    }
    ShiftColumnBand8(world, amount, x0, done);
  }
  return err;
}
