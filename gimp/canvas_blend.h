// A layer drawn over what lies below it as GIMP's canvas does in Normal mode: both turned
// into floats in the layer's composite space (linear or perceptual light, by the curve of
// the space GIMP labels the layer's pixels with), mixed by the layer's alpha times its
// opacity, and turned back into R'G'B'A bytes by babl, as GIMP's projection does.
#pragma once

#include <babl/babl.h>

#include <cstddef>
#include <cstdint>

namespace shadowfx_gimp {

struct LayerLook {
  bool linear = true;            // the composite space: linear light, else perceptual
  double opacity = 1.0;          // 0 to 1
  const Babl* space = nullptr;   // the pixels' label; null: sRGB
};

// Draws count R'G'B'A u8 pixels of top over bottom, in place in bottom.
void BlendOver(const uint8_t* top, uint8_t* bottom, size_t count, const LayerLook& look);

}  // namespace shadowfx_gimp
