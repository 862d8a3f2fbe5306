#include "render/render_shadow.h"

// Placeholder until the pipeline lands.
ErrCode RenderShadow(InData*, OutData*, ParamDef**, PixelWorld*) { return 0; }
ErrCode ColorizePixel(void*, int32_t, int32_t, Pixel8*, Pixel8*) { return 0; }
