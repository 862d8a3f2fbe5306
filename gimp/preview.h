// The dialog's preview: a view of the layer over its shadow, rendered through the module.
#pragma once

#include <libgimp/gimp.h>

#include <string>
#include <vector>

#include "gimp/effect.h"

namespace shadowfx_gimp {

// Renders the view rectangle of the drawable (drawable coordinates, inside it) as the layer
// drawn over its shadow, in R'G'B'A bytes with rows packed. The module gets the part of the
// layer that can cast a shadow into the view, reduced by downsample (block averages of
// alpha) and rendered at that downsample; draft renders in whole pixels, otherwise the
// values' quality holds. False with *error set.
bool RenderPreview(Effect& effect, gint32 drawable, const Values& values,
                   const GeglRectangle& view, int32_t downsample, bool draft,
                   std::vector<uint8_t>* rgba, std::string* error);

// Straight-alpha "over" of 8-bit RGBA pixels, rounded to nearest.
void Over(const uint8_t top[4], const uint8_t bottom[4], uint8_t out[4]);

}  // namespace shadowfx_gimp
