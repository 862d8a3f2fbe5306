// The memory one preview frame may take: its estimated peak against a limit (the
// --memory-limit given, else what the system had available when the preview started).
#pragma once

#include <cstdint>
#include <string>

#include "preview/renderer.h"

namespace shadowfx {

// source names where limit came from, for the refusal ("available", "that --memory-limit
// allows").
PreviewRenderer::FrameAdmission PreviewFrameAdmission(uint64_t limit, const std::string& source);

}  // namespace shadowfx
