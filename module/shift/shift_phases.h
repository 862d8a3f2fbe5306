// The two phases of the sub-pixel shift, each over the whole world with its progress.
#pragma once

#include "module/host/records.h"

// Every row by amount (none when it is 0), Progress(progressBase + y, progressTotal) after
// each row y. The first non-zero code ends the phase.
ErrCode ShiftRowPhase(InData* in, Fixed amount, int32_t progressBase, int32_t progressTotal,
                      PixelWorld* world, PixelWorld* scratch);
// Every column by amount, Progress(progressBase + x, progressTotal) for each column x in
// order. When Progress asks to stop at column x, columns 0 .. x are shifted and the others
// are as they were.
ErrCode ShiftColumnPhase(InData* in, Fixed amount, int32_t progressBase, int32_t progressTotal,
                         PixelWorld* world, PixelWorld* scratch);
