// The render command: the shadow alone, coloured.
#pragma once

#include "module/host/records.h"

ErrCode RenderShadow(InData* in, OutData* out, ParamDef** params, PixelWorld* output);

// Iterate's pixel function: the colour reference's red, green and blue; alpha untouched.
extern "C" ErrCode ColorizePixel(void* refcon, int32_t x, int32_t y, Pixel8* in, Pixel8* out);
