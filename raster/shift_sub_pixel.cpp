#include "raster/shift_sub_pixel.h"

// Placeholder until the shift lands.
ErrCode ShiftSubPixel(InData*, Fixed, Fixed, int32_t, int32_t, PixelWorld*) { return 0; }
