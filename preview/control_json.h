// A declared control as the preview's API describes it: key, name, type, default and, for
// the numbers, the valid range (and the slider's). Shared with shadowfx info --json.
#pragma once

#include <nlohmann/json.hpp>

#include "module/host/records.h"

namespace shadowfx {

// index is the control's DeclaredControl.
nlohmann::json ControlJson(int index, const ParamDef& def);

}  // namespace shadowfx
