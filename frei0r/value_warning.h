// The line that tells a user a value they gave lies outside frei0r's [0, 1], what the filter
// takes instead, and, for a number that looks like one in the control's units (Angle 135,
// the likeliest slip in ffmpeg's list of values), what to give for it.
#pragma once

#include <string>
#include <vector>

#include "module/host/records.h"

namespace shadowfx_frei0r {

// Empty when the host's value for parameter index is within [0, 1] (each component of a
// colour); declared (may be null) gives the units of what is taken.
std::string OutOfRangeLine(int index, const void* value, const std::vector<ParamDef>* declared);

}  // namespace shadowfx_frei0r
