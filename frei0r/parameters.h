// The filter's parameters as a frei0r host lists and sets them: the five controls, then
// quality and what the output holds. Numbers travel in [0, 1] (effect/unit_controls.h maps
// them to degrees, pixels and percent); the table here is what a host shows.
#pragma once

#include "effect/unit_controls.h"

namespace shadowfx_frei0r {

enum Param {
  kColor = 0,
  kAngle,
  kDistance,
  kBlur,
  kIntensity,
  kHighQuality,
  kShadowAlone,
  kParamCount
};

struct ParamInfo {
  const char* name;
  int type;  // F0R_PARAM_*
  const char* explanation;
};

// The parameter at index, or null outside [0, kParamCount).
const ParamInfo* InfoOf(int index);

// One instance's values as the host set them, each already clamped into [0, 1].
struct ParamValues {
  shadowfx::UnitControls controls;
  double highQuality = 1;
  double shadowAlone = 0;
};

// Takes the host's value for index (a f0r_param_color_t or a double, as the type says);
// false for an unknown index or a null value. Out-of-range numbers are clamped.
bool SetParam(ParamValues* values, int index, const void* value);
// Writes the value for index in the host's form; false for an unknown index or null.
bool GetParam(const ParamValues& values, int index, void* value);

}  // namespace shadowfx_frei0r
