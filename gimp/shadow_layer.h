// The shadow of a layer rendered through the module and added to the image as a layer of
// its own.
#pragma once

#include <libgimp/gimp.h>

#include <string>

#include "gimp/effect.h"

namespace shadowfx_gimp {

enum class Outcome { Done, Cancelled, Failed };

// Why an image or drawable cannot take the effect; empty when it can.
std::string RefusalFor(gint32 image, gint32 drawable);

// Renders the shadow of the layer at full resolution and inserts it one position below
// the layer, at the layer's offset minus the frame's layer origin, in one undo group,
// leaving the canvas and the layer as they were. Progress goes to GIMP's progress bar;
// a cancelled progress stops the render. *error is set unless Done.
Outcome AddShadowLayer(Effect& effect, gint32 image, gint32 layer, const Values& values,
                       std::string* error);

}  // namespace shadowfx_gimp
