// GEGL as the plug-in needs it: buffers and babl's conversions, and none of GEGL's
// operations, whose fifty-odd modules would otherwise be loaded at the start of every call;
// babl without its cache of conversions, and a tile cache of a few bands.
#pragma once

namespace shadowfx_gimp {

void StartGegl();

}  // namespace shadowfx_gimp
