#include "frei0r/parameters.h"

#include <frei0r.h>

namespace shadowfx_frei0r {
namespace {

// The explanations give the mapping of [0, 1], so that a host that shows only the raw
// number still tells the user what it means.
constexpr ParamInfo kInfo[kParamCount] = {
    {"Color", F0R_PARAM_COLOR, "Colour of the shadow"},
    {"Angle", F0R_PARAM_DOUBLE,
     "Direction the shadow falls, clockwise from up: 0 to 1 is 0 to 360 degrees"},
    {"Distance", F0R_PARAM_DOUBLE, "How far the shadow falls from the layer: 0 to 1 is 0 to 300 pixels"},
    {"Blur", F0R_PARAM_DOUBLE, "Softness of the shadow's edge: 0 to 1 is 0 to 50 pixels"},
    {"Intensity", F0R_PARAM_DOUBLE,
     "Extra opacity of the softened edge: 0 to 1 is 0 to 600 percent"},
    {"High quality", F0R_PARAM_BOOL,
     "On: the shadow moves by fractions of a pixel; off: draft, by whole pixels"},
    {"Shadow alone", F0R_PARAM_BOOL, "On: the shadow without the layer; off: the layer over its shadow"},
};

template <typename Values>
auto NumberOf(Values* v, int index) -> decltype(&v->highQuality) {
  switch (index) {
    case kAngle: return &v->controls.angle;
    case kDistance: return &v->controls.distance;
    case kBlur: return &v->controls.blur;
    case kIntensity: return &v->controls.intensity;
    case kHighQuality: return &v->highQuality;
    case kShadowAlone: return &v->shadowAlone;
    default: return nullptr;
  }
}

}  // namespace

const ParamInfo* InfoOf(int index) {
  return index >= 0 && index < kParamCount ? &kInfo[index] : nullptr;
}

bool SetParam(ParamValues* values, int index, const void* value) {
  if (value == nullptr) return false;
  if (index == kColor) {
    const auto* c = static_cast<const f0r_param_color_t*>(value);
    const float parts[3] = {c->r, c->g, c->b};
    for (int i = 0; i < 3; ++i) values->controls.color[i] = shadowfx::ClampUnit(parts[i]);
    return true;
  }
  double* number = NumberOf(values, index);
  if (number == nullptr) return false;
  *number = shadowfx::ClampUnit(*static_cast<const double*>(value));
  return true;
}

bool GetParam(const ParamValues& values, int index, void* value) {
  if (value == nullptr) return false;
  if (index == kColor) {
    auto* c = static_cast<f0r_param_color_t*>(value);
    c->r = float(values.controls.color[0]);
    c->g = float(values.controls.color[1]);
    c->b = float(values.controls.color[2]);
    return true;
  }
  const double* number = NumberOf(&values, index);
  if (number == nullptr) return false;
  *static_cast<double*>(value) = *number;
  return true;
}

}  // namespace shadowfx_frei0r
