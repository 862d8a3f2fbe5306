#include "preview/control_json.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace shadowfx {
namespace {

double Units(Fixed value) { return value / 65536.0; }

std::string HexColor(const Pixel8& c) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", c.red, c.green, c.blue);
  return text;
}

const char* const kControlKeys[5] = {"color", "angle", "distance", "blur", "intensity"};

}  // namespace

nlohmann::json ControlJson(int index, const ParamDef& def) {
  nlohmann::json c;
  c["key"] = kControlKeys[index];
  c["name"] = std::string(def.name, strnlen(def.name, sizeof def.name));
  if (def.type == kParamColor) {
    c["type"] = "color";
    c["default"] = HexColor(def.u.color.deflt);
  } else if (def.type == kParamAngle) {
    c["type"] = "angle";
    c["default"] = Units(def.u.angle.deflt);
    c["validMin"] = Units(INT32_MIN);
    c["validMax"] = Units(INT32_MAX);
  } else {
    const SliderParam& s = def.u.slider;
    c["type"] = "slider";
    c["default"] = Units(s.deflt);
    c["validMin"] = Units(s.validMin);
    c["validMax"] = Units(s.validMax);
    c["sliderMin"] = Units(s.sliderMin);
    c["sliderMax"] = Units(s.sliderMax);
  }
  return c;
}

}  // namespace shadowfx
