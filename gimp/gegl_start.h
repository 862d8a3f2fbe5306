// GEGL as the plug-in needs it: buffers and babl's conversions, and none of GEGL's
// operations, whose fifty-odd modules would otherwise be loaded at the start of every call.
#pragma once

namespace shadowfx_gimp {

void StartGegl();

}  // namespace shadowfx_gimp
