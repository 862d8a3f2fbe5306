// The shadow of a layer rendered through the module and added to the image as a layer of
// its own.
#pragma once

#include <libgimp/gimp.h>

#include <string>

#include "gimp/effect.h"

namespace shadowfx_gimp {

enum class Outcome { Done, Cancelled, Failed };

// Reads the layer, renders its shadow at full resolution and writes it into a new layer,
// all before the image changes; then inserts that layer one position below the layer, at
// the layer's offset minus the frame's layer origin, composited in perceptual RGB (as
// `shadowfx render --composite` draws it). The layer, the canvas and the active layer stay
// as they were. Progress goes to GIMP's progress bar; a stopped progress stops the run.
// The values' colour is in sRGB. *shadow is the new layer when Done; *error is set unless
// Done.
Outcome AddShadowLayer(Effect& effect, gint32 image, gint32 layer, const Values& values,
                       gint32* shadow, std::string* error);

}  // namespace shadowfx_gimp
