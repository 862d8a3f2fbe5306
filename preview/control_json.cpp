/*
 * Builds a control's JSON from its declaration: the index picks the key and the type decides which
 * fields follow.
 */
#include "preview/control_json.h"

#include <cstdio>
#include <string>

#include "effect/controls.h"

namespace shadowfx {
namespace {

std::string HexColor(const Pixel8& c) {
  // Six digits and the ending null fit; red 255, green 128, blue 0 gives FF8000.
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", c.red, c.green, c.blue);
  return text;
}

// ControlJson indexes this unchecked, so its index must be 0 to 4.
const char* const kControlKeys[5] = {"color", "angle", "distance", "blur", "intensity"};

}  // namespace

nlohmann::json ControlJson(int index, const ParamDef& def) {
  nlohmann::json c;
  c["key"] = kControlKeys[index];
  c["name"] = ControlName(def);
  if (def.type == kParamColor) {
    c["type"] = "color";
    c["default"] = HexColor(def.u.color.deflt);
  } else {
    const ControlRange r = RangeOf(def);
    c["type"] = def.type == kParamAngle ? "angle" : "slider";
    c["default"] = r.deflt;
    c["validMin"] = r.validMin;
    c["validMax"] = r.validMax;
    if (def.type != kParamAngle) {
      c["sliderMin"] = r.sliderMin;
      c["sliderMax"] = r.sliderMax;
    }
  }
  return c;
}

}  // namespace shadowfx
