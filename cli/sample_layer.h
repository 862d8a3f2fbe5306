// A layer that shows what the shadow does with every kind of edge.
#pragma once

#include "png/png.h"

namespace shadowfx {

// An opaque hard-edged rectangle and triangle, an anti-aliased disc, a soft radial
// gradient and some anti-aliased strokes like lettering, on transparency; scaled to the
// size. The same size always gives the same pixels.
RgbaImage MakeSampleLayer(int32_t width, int32_t height);

}  // namespace shadowfx
