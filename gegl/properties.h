// The operation's properties as GEGL and its hosts see them: the module's five controls,
// with the names, defaults and ranges the module declares, then the quality switch and
// "shadow alone". A host builds its dialog from these: a colour button for Color, a slider
// over one turn for Angle (degrees, clockwise from up), sliders over the declared slider
// ranges for the rest.
#pragma once

#include <glib-object.h>

#include <vector>

#include "module/host/records.h"

namespace shadowfx_gegl {

enum Property {
  kPropColor = 1,
  kPropAngle,
  kPropDistance,
  kPropBlur,
  kPropIntensity,
  kPropHighQuality,
  kPropShadowAlone,
};

// Installs every property on the class, and throws nothing. declared: what the module
// declared, or null when it cannot be loaded; the properties then take any value, so that a
// host keeps the values it sets (a saved filter's) while the layer passes through.
void InstallProperties(GObjectClass* klass, const std::vector<ParamDef>* declared);

}  // namespace shadowfx_gegl
