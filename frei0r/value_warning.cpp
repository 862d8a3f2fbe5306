#include "frei0r/value_warning.h"

#include <frei0r.h>

#include <cmath>
#include <cstdio>

#include "effect/controls.h"
#include "effect/unit_controls.h"
#include "frei0r/parameters.h"

namespace shadowfx_frei0r {
namespace {

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

bool Outside(double v) { return !(v >= 0 && v <= 1); }

// "is taken as 1" or "is not a number and is taken as 0", with what that is in parentheses.
std::string Taken(const std::string& name, double v, const std::string& as) {
  const std::string what = std::isnan(v) ? name + " is not a number and"
                                         : name + " " + Number(v) + " is outside frei0r's 0 to 1 and";
  return "shadowfx: warning: " + what + " is taken as " + Number(shadowfx::ClampUnit(v)) + as;
}

}  // namespace

std::string OutOfRangeLine(int index, const void* value, const std::vector<ParamDef>* declared) {
  const ParamInfo* info = InfoOf(index);
  if (info == nullptr || value == nullptr) return {};
  if (index == kColor) {
    const auto* c = static_cast<const f0r_param_color_t*>(value);
    const float parts[3] = {c->r, c->g, c->b};
    const char* names[3] = {"red", "green", "blue"};
    for (int i = 0; i < 3; ++i)
      if (Outside(parts[i]))
        return Taken(std::string(info->name) + "'s " + names[i], parts[i],
                     " (" + Number(std::lround(shadowfx::ClampUnit(parts[i]) * 255)) + ")");
    return {};
  }
  const double v = *static_cast<const double*>(value);
  if (!Outside(v)) return {};
  if (index == kHighQuality || index == kShadowAlone)
    return Taken(info->name, v, shadowfx::UnitIsTrue(v) ? " (on)" : " (off)");
  const int control = index == kAngle ? shadowfx::kDeclAngle
                      : index == kDistance ? shadowfx::kDeclDistance
                      : index == kBlur ? shadowfx::kDeclBlur
                                       : shadowfx::kDeclIntensity;
  if (declared == nullptr || declared->size() <= size_t(control)) return Taken(info->name, v, "");
  const char* unit = control == shadowfx::kDeclAngle ? "degrees" : control == shadowfx::kDeclIntensity ? "percent" : "pixels";
  const shadowfx::UnitSpan span = shadowfx::UnitSpanOf((*declared)[size_t(control)]);
  const double ends[2] = {span.low, span.high};
  std::string line = Taken(info->name, v, " (" + Number(ends[shadowfx::ClampUnit(v) >= 0.5]) + " " + unit + ")");
  // A number in the control's own units: say what it is in frei0r's.
  if (v > 1 && v >= span.low && v <= span.high)
    line += "; " + Number(v) + " " + unit + " would be " + Number((v - span.low) / (span.high - span.low));
  return line;
}

}  // namespace shadowfx_frei0r
