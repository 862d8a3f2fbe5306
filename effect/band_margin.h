// How far around itself a pixel of the module's output depends on the layer, so that a band
// of the output can be rendered on its own.
#pragma once

#include <cstdint>

#include "hostsim/module.h"

namespace shadowfx {

// The pixels a band of the module's output needs on each side of it (the same on all four),
// for these controls at this quality (1 high, 0 draft) and downsample factor: the tent blur
// reaches radius - 1 pixels along rows and then along columns (the radius as the module
// rounds Blur at the downsample: 2 to 50, none at Blur 0), and the sub-pixel shift at high
// quality one more. A render of the band grown by this much, cut back to the band, has the
// bytes of a render in one piece. The whole-pixel part of the offset needs no margin: the
// module copies the layer to the origin the host gives, so a band's world placed by its
// origin receives exactly the layer's pixels that fall in it.
int32_t BandMargin(const hostsim::Controls& controls, int32_t quality, int32_t downsample);

}  // namespace shadowfx
