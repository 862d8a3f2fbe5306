// Positions in the parameter array every command receives; 0 is the layer, from the host.
#pragma once

enum ParamIndex : int {
  ParamInput = 0,
  ParamColor = 1,
  ParamAngle = 2,
  ParamDistance = 3,
  ParamBlur = 4,
  ParamIntensity = 5,
};
