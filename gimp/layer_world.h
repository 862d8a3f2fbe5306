// Pixels between GIMP's drawables and the module's worlds. The module works on straight
// alpha 8-bit pixels in the order alpha, red, green, blue; GIMP's buffers are read and
// written as "R'G'B'A u8" in the drawable's colour space, which babl converts from and to
// the image's precision and base type.
#pragma once

#include <libgimp/gimp.h>

#include <string>
#include <vector>

#include "hostsim/host.h"

namespace shadowfx_gimp {

// The rectangle of the drawable as R'G'B'A bytes, rows packed; false with *error set when
// GIMP gives no buffer. A drawable without alpha reads as opaque.
bool ReadRgba(gint32 drawable, const GeglRectangle& rect, std::vector<uint8_t>* rgba,
              std::string* error);

// The whole drawable as a new host world; null with *error set. The caller frees it.
PixelWorld* ReadLayerWorld(hostsim::Host& host, gint32 drawable, std::string* error);

// Writes an 8-bit world over the drawable from its top-left corner (the sizes must agree).
// The world's pixels are reordered in place on the way.
bool WriteWorld(PixelWorld* world, gint32 drawable, std::string* error);

// RGBA bytes to alpha, red, green, blue in place, and back.
void RgbaToArgb(uint8_t* pixels, size_t count);
void ArgbToRgba(uint8_t* pixels, size_t count);

}  // namespace shadowfx_gimp
