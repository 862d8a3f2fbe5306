// Why a call cannot add a shadow, found before anything is read or added, so that a
// refused call leaves the image as it was and says why once.
#pragma once

#include <libgimp/gimp.h>

#include <string>

#include "gimp/effect.h"

namespace shadowfx_gimp {

// Why the drawable of this image cannot take the effect: not a layer of this image, a
// floating selection, an indexed image, a layer past the largest side, or a place where
// the new layer could not be written (inside a group whose pixels are locked). Empty when
// it can.
std::string RefusalFor(gint32 image, gint32 drawable);

// Why the shadow of the layer with these values cannot be made whole: its frame would be
// larger than the largest side. Empty when it fits.
std::string FrameRefusal(Effect& effect, gint32 layer, const Values& values);

}  // namespace shadowfx_gimp
