#include "effect/unit_controls.h"

#include <algorithm>
#include <cmath>

namespace shadowfx {
namespace {

// A host carries a number to six significant digits (MLT writes a double as "%g": 7 px of
// 300 is 0.0233333, which maps to 6.99999 px, and draft would drop the fraction).
constexpr int kCarriedDigits = 6;
// The most decimals a host's panel shows a value in its units with.
constexpr int kPanelDecimals = 2;

// The value in units with the fewest decimals, up to the panel's, whose [0, 1] value rounds
// to v at the digits a host carries: what the panel showed. Else v's own, exactly.
double FromUnit(double v, const ParamDef& def) {
  const UnitSpan s = UnitSpanOf(def);
  v = ClampUnit(v);
  const double width = s.high - s.low, units = s.low + v * width;
  if (v <= 0 || !(width > 0)) return units;
  // Half the last carried digit of v, with room for the double arithmetic.
  const double half = 0.5 * std::pow(10.0, std::floor(std::log10(v)) - (kCarriedDigits - 1)) * (1 + 1e-9);
  double scale = 1;
  for (int d = 0; d <= kPanelDecimals; ++d, scale *= 10) {
    const double shown = std::clamp(std::round(units * scale) / scale, s.low, s.high);
    if (std::abs((shown - s.low) / width - v) <= half) return shown;
  }
  return units;
}

double ToUnit(double units, const ParamDef& def) {
  const UnitSpan s = UnitSpanOf(def);
  return s.high > s.low ? ClampUnit((units - s.low) / (s.high - s.low)) : 0;
}

}  // namespace

// A slider over its valid range; an angle, whose range is all that 16.16 holds, over one turn.
UnitSpan UnitSpanOf(const ParamDef& def) {
  if (def.type != kParamSlider) return {0, kUnitAngleTurn};
  const ControlRange r = RangeOf(def);
  return {r.validMin, r.validMax};
}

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
