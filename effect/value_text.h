// Values as users type them, the same on the command line and in the preview's requests.
#pragma once

#include <string>

#include "effect/rgba_image.h"

namespace shadowfx {

// "RRGGBB" or "#RRGGBB".
bool ParseRgb(const std::string& text, Rgb* rgb);
// A finite decimal: "12", "-3.25", "1e2"; no hexadecimal, no infinity.
bool ParseDecimal(const std::string& text, double* value);

}  // namespace shadowfx
