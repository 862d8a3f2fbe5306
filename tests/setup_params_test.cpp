/*
 * Checks that parameter setup hands the host the exact control definitions, stops at a refused one
 * and fits translated names to their field. The expected definitions come from two small helpers
 * and are compared with memcmp, so bytes that no one sets count too. SetUpGlobal runs before
 * ParamsSetup in each test.
 */
#include <cstring>
#include <string>

#include "module/common/string_table.h"
#include "support/module_fixture.h"

namespace {

using SetupParamsTest = ModuleTest;

ParamDef Named(int32_t type, const char* name) {
  ParamDef d;
  // The later memcmp reads padding, unused union bytes and the tail of the name, so all of them
  // have to start from zero.
  std::memset(&d, 0, sizeof d);
  d.type = type;
  std::strcpy(d.name, name);
  return d;
}

ParamDef Slider(const char* name, Fixed deflt, Fixed max) {
  ParamDef d = Named(kParamSlider, name);
  d.u.slider.value = deflt;
  d.u.slider.validMax = max;
  d.u.slider.sliderMax = max;
  d.u.slider.deflt = deflt;
  d.u.slider.display = 1;
  return d;
}

TEST_F(SetupParamsTest, DeclaresTheFiveControlsByteForByte) {
  SetUpGlobal();
  ParamDef color = Named(kParamColor, "Color");
  color.u.color.value = {255, 0, 0, 0};
  color.u.color.deflt = {255, 0, 0, 0};
  ParamDef angle = Named(kParamAngle, "Angle");
  angle.u.angle.value = 0x780000;
  angle.u.angle.deflt = 0x780000;
  // In fixed point 0x50000 is 5, 0x12C0000 is 300, 0x320000 is 50 and 0x2580000 is 600.
  const ParamDef expected[5] = {color, angle, Slider("Distance", 0x50000, 0x12C0000),
                                Slider("Blur", 0x50000, 0x320000), Slider("Intensity", 0, 0x2580000)};

  ASSERT_EQ(session.ParamsSetup(), 0);
  EXPECT_EQ(host.out.paramCount, 6);
  ASSERT_EQ(host.params.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(std::memcmp(&host.params[i], &expected[i], sizeof(ParamDef)), 0) << expected[i].name;
  }
}

TEST_F(SetupParamsTest, StopsAtTheFailingDeclaration) {
  SetUpGlobal();
  host.out.paramCount = 99;
  host.FailNth(hostsim::Callback::AddParam, 3, 7);
  EXPECT_EQ(session.ParamsSetup(), 7);
  // The refused third call is counted but not stored, and the last two are not tried.
  EXPECT_EQ(host.Calls(hostsim::Callback::AddParam), 3);
  EXPECT_EQ(host.params.size(), 2u);
  EXPECT_EQ(host.out.paramCount, 99);
}

TEST_F(SetupParamsTest, LongTranslatedNamesAreCutToTheField) {
  SetUpGlobal();
  host.translations[StrDistance] = std::string(40, 'D');
  host.translations[StrAngle] = "Winkel %s%n";
  // 29 + 3 bytes is one over the 31 that fit before the terminator. A cut at 31 would leave two of
  // the character's three bytes, so all three go.
  host.translations[StrBlur] = std::string(29, 'B') + "\xE2\x82\xAC";  // the last character would not fit
  ASSERT_EQ(session.ParamsSetup(), 0);
  ASSERT_EQ(host.params.size(), 5u);
  EXPECT_STREQ(host.params[1].name, "Winkel %s%n");
  const ParamDef distance = Slider(std::string(31, 'D').c_str(), 0x50000, 0x12C0000);
  const ParamDef blur = Slider(std::string(29, 'B').c_str(), 0x50000, 0x320000);
  EXPECT_EQ(std::memcmp(&host.params[2], &distance, sizeof(ParamDef)), 0) << host.params[2].name;
  EXPECT_EQ(std::memcmp(&host.params[3], &blur, sizeof(ParamDef)), 0) << host.params[3].name;
}

}  // namespace
