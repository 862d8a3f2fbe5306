// Where the module puts the layer's shadow before it softens it: the whole pixels of the
// offset that Angle and Distance give, as the module itself takes them, so that a front end
// that renders part of a frame knows which part of the layer falls into it.
#pragma once

#include <cstdint>

#include "hostsim/module.h"

namespace shadowfx {

// Whole pixels rightwards and downwards (the offset toward zero; at high quality the rest
// is the sub-pixel shift, which band_margin.h's margin covers).
struct WholeShift {
  int32_t dx = 0;
  int32_t dy = 0;
};

// The shift for these controls at 1/downsample, found by the module's own render of one
// opaque pixel at draft quality without blur, so that it is the module's to the last bit.
// The session must have been through global and parameter setup. False with *err the
// module's code when frame setup or the render fails.
bool ShiftOf(hostsim::Session& session, const hostsim::Controls& controls, int32_t downsample, WholeShift* shift,
             ErrCode* err);

}  // namespace shadowfx
