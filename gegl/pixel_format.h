// The pixels the operation takes and gives. A layer of 8-bit nonlinear channels (GIMP's
// 8-bit images) is read and written as "R'G'B'A u8", so that the output has the bytes of
// `shadowfx render`. Any other layer (16-bit, 32-bit, linear) is read and written as
// premultiplied float in the layer's own encoding: the layer keeps its values, floats
// beyond [0, 1] included, and only the shadow is held to the module's 8 bits.
#pragma once

#include <gegl.h>

namespace shadowfx_gegl {

struct PixelFormat {
  const Babl* pixels = nullptr;  // input and output
  const Babl* shadow = nullptr;  // the module's straight "R'G'B'A u8", in the same space
  bool Exact() const { return pixels == shadow; }
  int Bytes() const { return babl_format_get_bytes_per_pixel(pixels); }
};

// The format for a layer whose pixels come in source (null when nothing is connected).
PixelFormat FormatFor(const Babl* source);

}  // namespace shadowfx_gegl
