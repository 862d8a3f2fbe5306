// The interactive dialog, built from the module's control declarations.
#pragma once

#include <libgimp/gimp.h>

#include "gimp/effect.h"

namespace shadowfx_gimp {

// Shows the dialog for the layer of the image starting from *values; true with *values set
// when the user chose OK.
bool RunDialog(Effect& effect, gint32 image, gint32 layer, Values* values);

}  // namespace shadowfx_gimp
