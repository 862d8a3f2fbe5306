#include "cli/controls.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace shadowfx {
namespace {

constexpr int32_t kExpectedTypes[kControlCount] = {kParamColor, kParamAngle, kParamSlider,
                                                   kParamSlider, kParamSlider};
const char* const kOptionNames[kControlCount] = {"--color", "--angle", "--distance", "--blur",
                                                 "--intensity"};

bool ToFixed(double value, Fixed* fixed) {
  const double scaled = std::round(value * 65536.0);
  if (!(scaled >= double(INT32_MIN) && scaled <= double(INT32_MAX))) return false;
  *fixed = Fixed(scaled);
  return true;
}

bool Resolve(int index, const std::optional<double>& request, const ParamDef& def,
             Fixed* value, std::string* what, std::string* cause) {
  if (!request) return true;
  *what = kOptionNames[index];
  Fixed fixed = 0;
  const bool fits = ToFixed(*request, &fixed);
  if (def.type == kParamSlider) {
    const SliderParam& s = def.u.slider;
    if (!fits || fixed < s.validMin || fixed > s.validMax) {
      char text[64];
      const auto end = std::to_chars(text, text + sizeof text, *request).ptr;
      *cause = std::string(text, end) + " is outside the range " + FormatFixed(s.validMin) + " to " +
               FormatFixed(s.validMax);
      return false;
    }
  } else if (!fits) {
    *cause = "value too large; must lie within " + FormatFixed(INT32_MIN) + " to " +
             FormatFixed(INT32_MAX);
    return false;
  }
  *value = fixed;
  return true;
}

}  // namespace

bool CheckDeclarations(const std::vector<ParamDef>& declared, std::string* cause) {
  if (declared.size() != size_t(kControlCount)) {
    *cause = "declares " + std::to_string(declared.size()) + " controls, not " +
             std::to_string(kControlCount);
    return false;
  }
  for (int i = 0; i < kControlCount; ++i) {
    if (declared[size_t(i)].type != kExpectedTypes[i]) {
      *cause = "control " + std::to_string(i + 1) + " has type " +
               std::to_string(declared[size_t(i)].type) + ", not " +
               std::to_string(kExpectedTypes[i]);
      return false;
    }
  }
  return true;
}

bool ResolveControls(const ControlRequest& request, const std::vector<ParamDef>& declared,
                     const hostsim::Controls& defaults, hostsim::Controls* controls,
                     std::string* what, std::string* cause) {
  hostsim::Controls c = defaults;
  if (request.color) {
    c.color.red = (*request.color)[0];
    c.color.green = (*request.color)[1];
    c.color.blue = (*request.color)[2];
  }
  if (!Resolve(kDeclAngle, request.angle, declared[kDeclAngle], &c.angle, what, cause) ||
      !Resolve(kDeclDistance, request.distance, declared[kDeclDistance], &c.distance, what,
               cause) ||
      !Resolve(kDeclBlur, request.blur, declared[kDeclBlur], &c.blur, what, cause) ||
      !Resolve(kDeclIntensity, request.intensity, declared[kDeclIntensity], &c.intensity, what,
               cause))
    return false;
  *controls = c;
  return true;
}

std::string FormatFixed(Fixed value) {
  char text[48];
  for (int digits = 0; digits <= 6; ++digits) {
    std::snprintf(text, sizeof text, "%.*f", digits, value / 65536.0);
    Fixed back = 0;
    if (ToFixed(std::strtod(text, nullptr), &back) && back == value) break;
  }
  return text;
}

}  // namespace shadowfx
