// Where the module puts the shadow of a layer in its frame, so that a host can say which
// pixels a piece of the output needs and how far the shadow reaches past the layer. The
// module's own arithmetic: no render of the module's shows a fraction of the offset below
// 129/65536 of a pixel (it moves less than half a step of 8-bit alpha), and the spread
// counts one.
#pragma once

#include <cstdint>

#include "hostsim/module.h"

namespace shadowfx {

// The offset as the module's render applies it, in its order of operations and with the
// standard library's trigonometry (hostsim's): the layer's pixel (0, 0) lands at the frame's
// (originX + wholeX, originY + wholeY), y counted downwards; at high quality the remaining
// fractions (1/65536 of a pixel, signed) shift it further.
struct ShadowShift {
  int32_t wholeX = 0;
  int32_t wholeY = 0;
  int32_t fractionX = 0;
  int32_t fractionY = 0;
};
ShadowShift ShadowShiftOf(const hostsim::Controls& controls, const hostsim::RenderSettings& render);

// Pixels the shadow reaches beyond the layer placed at the whole-pixel offset, on each side
// of each axis: the blur's reach (its radius less one) and, at high quality, one more along
// an axis whose fraction is not zero.
struct ShadowSpread {
  int32_t x = 0;
  int32_t y = 0;
};
ShadowSpread ShadowSpreadOf(const hostsim::Controls& controls, const hostsim::RenderSettings& render,
                            int32_t downsample);

}  // namespace shadowfx
