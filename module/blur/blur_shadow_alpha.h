// Blurs the alpha of an 8-bit world in place with buffers borrowed from the host.
#pragma once

#include "module/host/records.h"

// blurValue: blur size in output pixels, 16.16. intensityValue: the Intensity control,
// 16.16 percent. 0, or 4 with the localised out-of-memory message when a buffer is refused.
ErrCode BlurShadowAlpha(InData* in, OutData* out, Fixed blurValue, Fixed intensityValue,
                        PixelWorld* world);
