// The plug-in's parameters: the module's five declared controls, with their names,
// defaults and ranges as the command line has them, then the quality and what the output
// holds; all animatable. Distance and Blur are in pixels of the full-size image.
#pragma once

#include <string>
#include <vector>

#include "effect/controls.h"
#include "ofx/ofx_api.h"

namespace shadowfx_ofx {

enum Param { kColor = 0, kAngle, kDistance, kBlur, kIntensity, kHighQuality, kShadowAlone, kParamCount };

// The parameter's name (its script name: the command line's option without dashes).
const char* ParamName(int index);

// Defines the parameters in a describe-in-context's parameter set.
OfxStatus DefineParameters(OfxParamSetHandle paramSet, const std::vector<ParamDef>& declared);

// One instance's parameter handles.
struct ParamHandles {
  OfxParamHandle handle[kParamCount] = {};
  bool Fetch(OfxParamSetHandle paramSet);
};

struct EffectValues {
  shadowfx::ControlValues controls;
  bool highQuality = true;
  bool shadowAlone = false;
};

// The values at time, each held to its declared range (a NaN to the default), so that no
// host value reaches the module out of range. False when the host refuses a value.
bool ReadValues(const ParamHandles& params, OfxTime time, const std::vector<ParamDef>& declared,
                EffectValues* values);

}  // namespace shadowfx_ofx
