// The handlers FilterMain dispatches to; each takes the records of the command and returns
// its code.
#pragma once

#include "module/host/commands.h"

ErrCode About(InData* in, OutData* out);
ErrCode GlobalSetup(InData* in, OutData* out);
ErrCode GlobalSetdown(InData* in, OutData* out);
ErrCode SetupParams(InData* in, OutData* out, ParamDef** params, PixelWorld* output);
ErrCode SetupFrame(InData* in, OutData* out, ParamDef** params, PixelWorld* output);
