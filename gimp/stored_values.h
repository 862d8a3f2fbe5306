// Values kept across runs and GIMP restarts, and named presets: text in GIMP's persistent
// global parasites (saved in parasiterc in the user's GIMP folder).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gimp/effect.h"

namespace shadowfx_gimp {

// Values as text, one "key=value" line each, and back; false when a key is missing or a
// value is not a number (the ranges are checked where the values are used).
std::string ValuesText(const Values& values);
bool ValuesFromText(const std::string& text, Values* values);

// The values of the last run that added a shadow.
std::optional<Values> LastValues();
bool KeepLastValues(const Values& values);

// Named presets, in the order of their names.
std::vector<std::string> PresetNames();
std::optional<Values> Preset(const std::string& name);
bool SavePreset(const std::string& name, const Values& values);
bool DeletePreset(const std::string& name);

}  // namespace shadowfx_gimp
