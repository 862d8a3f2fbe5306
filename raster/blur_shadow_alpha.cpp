#include "raster/blur_shadow_alpha.h"

// Placeholder until the blur lands.
ErrCode BlurShadowAlpha(InData*, OutData*, Fixed, Fixed, PixelWorld*) { return 0; }
