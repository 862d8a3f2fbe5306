// Controls as frei0r hosts carry them, in [0, 1]: what a host's panel shows, written as MLT
// writes a double, is the value that renders.
#include "effect/unit_controls.h"

#include <cstdio>
#include <cstdlib>

#include "support/module_fixture.h"

namespace {

class UnitControlsTest : public ModuleTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, session.GlobalSetup());
    ASSERT_EQ(0, session.ParamsSetup());
    ASSERT_TRUE(shadowfx::CheckDeclarations(host.params, &cause)) << cause;
  }
  // The value in units that v, as the host hands it, gives control.
  double Mapped(shadowfx::DeclaredControl control, double v) const {
    shadowfx::UnitControls unit;
    double* field[] = {nullptr, &unit.angle, &unit.distance, &unit.blur, &unit.intensity};
    *field[control] = v;
    const shadowfx::ControlValues values = shadowfx::ValuesFromUnit(unit, host.params);
    const double got[] = {0, values.angle, values.distance, values.blur, values.intensity};
    return got[control];
  }
  std::string cause;
};

// MLT keeps a double as "%g": six significant digits.
double AsMltWritesIt(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return std::strtod(text, nullptr);
}

TEST_F(UnitControlsTest, EveryValueThePanelsShowIsTheValueAsMltWritesIt) {
  // Each control over its range at the steps the panels show it in (Kdenlive's decimals),
  // which holds every whole and half unit.
  const struct {
    shadowfx::DeclaredControl control;
    double top;
    int steps;  // a unit
  } cases[] = {{shadowfx::kDeclAngle, 360, 10},
               {shadowfx::kDeclDistance, 300, 100},
               {shadowfx::kDeclBlur, 50, 100},
               {shadowfx::kDeclIntensity, 600, 10}};
  for (const auto& c : cases) {
    int wrong = 0;
    for (int k = 0; k <= int(c.top) * c.steps; ++k) {
      const double shown = double(k) / c.steps;
      const double got = Mapped(c.control, AsMltWritesIt(shown / c.top));
      if (got != shown && ++wrong <= 3)
        ADD_FAILURE() << "control " << c.control << ": " << shown << " as " << AsMltWritesIt(shown / c.top)
                      << " maps to " << got;
    }
    EXPECT_EQ(wrong, 0) << "control " << c.control;
  }
}

TEST_F(UnitControlsTest, AValueWithMoreDigitsThanAHostCarriesIsTakenAsItIs) {
  const struct {
    shadowfx::DeclaredControl control;
    double v, want;
  } cases[] = {
      {shadowfx::kDeclDistance, 0.0123, 3.69},                 // two decimals, exactly
      {shadowfx::kDeclDistance, 0.02333345, 0.02333345 * 300},  // a digit past six, not 7 px
      {shadowfx::kDeclDistance, 0.0123456789, 0.0123456789 * 300},
      {shadowfx::kDeclBlur, 0.0777, 0.0777 * 50},  // three decimals: 3.885
      {shadowfx::kDeclAngle, 1.0 / 3, 120},        // full precision of a third
      {shadowfx::kDeclIntensity, 1, 600},
      {shadowfx::kDeclIntensity, 0, 0},
      {shadowfx::kDeclDistance, 1e-7, 1e-7 * 300},
  };
  for (const auto& c : cases) EXPECT_EQ(Mapped(c.control, c.v), c.want) << "control " << c.control << ", " << c.v;
}

}  // namespace
