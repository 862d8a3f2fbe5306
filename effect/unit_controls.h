// Controls as hosts with normalised parameters carry them (frei0r): every number in [0, 1]
// spread linearly over the control's declared valid range, Angle over one turn, and a
// colour as three components in [0, 1]. Front ends turn these into values in their units
// here and nowhere else.
#pragma once

#include <vector>

#include "effect/controls.h"

namespace shadowfx {

// Degrees that the whole [0, 1] of Angle spans, from 0.
inline constexpr double kUnitAngleTurn = 360;

struct UnitControls {
  double color[3] = {0, 0, 0};
  double angle = 0, distance = 0, blur = 0, intensity = 0;
};

// What [0, 1] spans of a declared control, in its units: a slider's valid range, an angle's
// one turn from 0.
struct UnitSpan {
  double low, high;
};
UnitSpan UnitSpanOf(const ParamDef& def);

// v in [0, 1]; outside it the nearer end, and a NaN 0, so that no host value can reach the
// module out of range.
double ClampUnit(double v);
// A frei0r boolean: [0, 0.5) false, [0.5, 1] true (after ClampUnit).
bool UnitIsTrue(double v);

// Degrees, pixels, percent and a byte colour, each clamped into its range first. A number
// is read at the six significant digits a host carries it with: where a value of at most two
// decimals in its units is within that, it is that value (0.0233333 is 7 px, not 6.99999).
// The declarations must have passed CheckDeclarations.
ControlValues ValuesFromUnit(const UnitControls& unit, const std::vector<ParamDef>& declared);
// The reverse, for a host that reads a value back (defaults included).
UnitControls UnitFromValues(const ControlValues& values, const std::vector<ParamDef>& declared);

}  // namespace shadowfx
