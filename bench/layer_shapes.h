// The bench's layer: shapes with hard edges (rectangles, bars) and soft ones (a disc with
// a wide falloff, a ramp), so the shift and the blur see edges of every kind.
#pragma once

#include "module/host/types.h"

// Paints all four channels of an 8-bit world.
void PaintShapes(PixelWorld* world);
