#include "effect/unit_controls.h"

#include <algorithm>
#include <cmath>

namespace shadowfx {
namespace {

struct Span {
  double low, high;
};

// A slider over its valid range; an angle, whose range is all that 16.16 holds, over one turn.
Span SpanOf(const ParamDef& def) {
  if (def.type != kParamSlider) return {0, kUnitAngleTurn};
  const ControlRange r = RangeOf(def);
  return {r.validMin, r.validMax};
}

double FromUnit(double v, const ParamDef& def) {
  const Span s = SpanOf(def);
  return s.low + ClampUnit(v) * (s.high - s.low);
}

double ToUnit(double units, const ParamDef& def) {
  const Span s = SpanOf(def);
  return s.high > s.low ? ClampUnit((units - s.low) / (s.high - s.low)) : 0;
}

}  // namespace

double ClampUnit(double v) {
  if (std::isnan(v)) return 0;
  return std::clamp(v, 0.0, 1.0);
}

bool UnitIsTrue(double v) { return ClampUnit(v) >= 0.5; }

ControlValues ValuesFromUnit(const UnitControls& unit, const std::vector<ParamDef>& declared) {
  ControlValues v;
  for (size_t i = 0; i < 3; ++i) v.color[i] = uint8_t(std::lround(ClampUnit(unit.color[i]) * 255));
  v.angle = FromUnit(unit.angle, declared[kDeclAngle]);
  v.distance = FromUnit(unit.distance, declared[kDeclDistance]);
  v.blur = FromUnit(unit.blur, declared[kDeclBlur]);
  v.intensity = FromUnit(unit.intensity, declared[kDeclIntensity]);
  return v;
}

UnitControls UnitFromValues(const ControlValues& values, const std::vector<ParamDef>& declared) {
  UnitControls u;
  for (size_t i = 0; i < 3; ++i) u.color[i] = values.color[i] / 255.0;
  u.angle = ToUnit(values.angle, declared[kDeclAngle]);
  u.distance = ToUnit(values.distance, declared[kDeclDistance]);
  u.blur = ToUnit(values.blur, declared[kDeclBlur]);
  u.intensity = ToUnit(values.intensity, declared[kDeclIntensity]);
  return u;
}

}  // namespace shadowfx
