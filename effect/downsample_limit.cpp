/*
 * Limits a downsample factor to the layer's larger side, for a number or for text typed by the
 * user, and words the refusal.
 */
#include "effect/downsample_limit.h"

#include <algorithm>

namespace shadowfx {
namespace {

std::string LayerSize(int32_t width, int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

// The floor of 1 keeps factor 1 valid for a layer with no pixels.
int32_t MaxDownsample(int32_t width, int32_t height) { return std::max({width, height, int32_t(1)}); }

bool CheckDownsample(int64_t factor, int32_t width, int32_t height, std::string* cause) {
  const int32_t most = MaxDownsample(width, height);
  if (factor >= 1 && factor <= most) return true;
  if (factor < 1) {
    *cause = std::to_string(factor) + " is less than 1";
  } else {
    *cause = std::to_string(factor) + " is more than the " + LayerSize(width, height) + " layer takes; " +
             std::to_string(most) + " makes it one pixel";
  }
  return false;
}

bool ParseDownsample(const std::string& text, int32_t width, int32_t height, int32_t* factor,
                     std::string* cause) {
  const int32_t most = MaxDownsample(width, height);
  int64_t v = 0;
  // Ten digits cannot overflow the 64-bit v, so an excessive number such as 9999999999 reaches the
  // range test intact. Signs, spaces and points clear whole.
  bool whole = !text.empty() && text.size() <= 10;
  for (char c : text) {
    whole = whole && c >= '0' && c <= '9';
    if (whole) v = v * 10 + (c - '0');
  }
  if (!whole || v < 1 || v > most) {
    *cause = "'" + text + "' must be a whole number from 1 to " + std::to_string(most) + ", which makes the " +
             LayerSize(width, height) + " layer one pixel";
    return false;
  }
  *factor = int32_t(v);
  return true;
}

}  // namespace shadowfx
