// How far a layer may be downsampled: up to the factor that makes it one pixel. Past it
// nothing of the layer is left to see, while the module's frame rule (its side capped in
// reduced pixels once the full-size frame passes the cap) would make the frame larger.
#pragma once

#include <cstdint>
#include <string>

namespace shadowfx {

// The factor that makes a width x height layer one pixel: the larger side.
int32_t MaxDownsample(int32_t width, int32_t height);

// False with *cause ("7 is more than the 6x4 layer takes; 6 makes it one pixel") when
// factor lies outside 1 to MaxDownsample.
bool CheckDownsample(int64_t factor, int32_t width, int32_t height, std::string* cause);

// text as a whole number from 1 to MaxDownsample; else *cause says what is allowed
// ("'2.5' must be a whole number from 1 to 6, which makes the 6x4 layer one pixel").
bool ParseDownsample(const std::string& text, int32_t width, int32_t height, int32_t* factor,
                     std::string* cause);

}  // namespace shadowfx
