/*
 * Shifts rows, then columns of the result, sharing one temporary scratch world. Each step runs
 * only while err is kErrNone. Once created, the scratch is disposed of whichever step fails.
 */
#include "module/shift/shift_sub_pixel.h"

#include "module/host/commands.h"
#include "module/shift/shift_phases.h"

ErrCode ShiftSubPixel(InData* in, Fixed horizontal, Fixed vertical, int32_t progressBase,
                      int32_t progressTotal, PixelWorld* world) {
  if (horizontal == 0 && vertical == 0) return kErrNone;
  const UtilCallbacks* u = in->utils;
  const int32_t width = world->width;
  const int32_t height = world->height;

  // One pixel longer than the longer side, of the world's own depth.
  PixelWorld scratch{};
  // One row serves both phases: a 1920 x 1080 world gets 1921 pixels, enough for either line.
  ErrCode err = u->NewWorld(in->effectRef, (width > height ? width : height) + 1, 1,
                            world->flags & kWorldDeep, &scratch);
  if (err != kErrNone) return err;

  err = u->Fill(in->effectRef, nullptr, nullptr, &scratch);
  if (err == kErrNone) err = ShiftRowPhase(in, horizontal, progressBase, progressTotal, world, &scratch);
  if (err == kErrNone) err = u->Fill(in->effectRef, nullptr, nullptr, &scratch);
  if (err == kErrNone) {
    // Progress values wrap as the host's counts do.
    const int32_t columnBase =
        static_cast<int32_t>(static_cast<uint32_t>(progressBase) + static_cast<uint32_t>(height));
    // Column progress continues after the rows: from base 0 and height 1080, it starts at 1080.
    err = ShiftColumnPhase(in, vertical, columnBase, progressTotal, world, &scratch);
  }

  const ErrCode disposed = u->DisposeWorld(in->effectRef, &scratch);
  // An earlier error outranks one from disposal.
  return err != kErrNone ? err : disposed;
}
