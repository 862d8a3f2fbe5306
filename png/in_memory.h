// A PNG file made in memory, byte for byte the one WritePng writes to a file.
#pragma once

#include <string>

#include "png/png.h"

namespace shadowfx {

// False with *cause set when the image cannot be encoded.
bool EncodePng(const RgbaImage& image, std::string* bytes, std::string* cause);

}  // namespace shadowfx
