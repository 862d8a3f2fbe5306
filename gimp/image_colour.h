// The shadow's colour as the user chose it (sRGB, as GIMP's colour buttons and scripts
// give it) in the colour space of the image the shadow is written into.
#pragma once

#include <libgimp/gimp.h>

#include "gimp/effect.h"

namespace shadowfx_gimp {

// The values with their colour converted into the RGB space of the drawable's image, by
// its colour profile (babl, relative colorimetric, as GIMP converts its own fill colours);
// a grey image's colour stays as it is, the shadow layer's conversion to grey then takes
// its luminance.
Values InImageSpace(gint32 drawable, const Values& values);

// The colour space whose curve gives the R'G'B' numbers the plug-in reads from and writes
// to the drawable: the image profile's, unless the plug-in's buffers carry another label
// on linear pixels, whose numbers babl then encodes by that label's curve.
const Babl* PixelSpace(gint32 drawable);

// The colour profile of those numbers, which GIMP's display turns into the screen's colours:
// the image's own, or its primaries with the curve of the numbers' label; sRGB for a grey
// image's RGB numbers. A new reference.
GimpColorProfile* PixelProfile(gint32 drawable);

}  // namespace shadowfx_gimp
