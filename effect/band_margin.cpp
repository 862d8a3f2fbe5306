#include "effect/band_margin.h"

#include <algorithm>
#include <climits>

namespace shadowfx {
namespace {

// The module's radius for a Blur at 1/downsample: the mean of the two factors times the
// blur, to 16.16 rounding half away from zero, then up to whole pixels (a fraction of
// 1/65536 over a whole pixel dropped) and held to 2..50. In the module's own order of
// operations, so that the result is its to the last bit.
int32_t BlurRadius(Fixed blur, int32_t downsample) {
  const double factor = 1.0 / double(downsample);
  const double mean = (factor + factor) * 0.5;
  const double size = mean * (double(blur) * 1.52587890625e-5);
  const double scaled = size * 65536.0 + (size < 0 ? -0.5 : 0.5);
  const int32_t fixed = !(scaled == scaled)         ? 0
                        : scaled >= 2147483647.0    ? INT32_MAX
                        : scaled <= -2147483648.0   ? INT32_MIN
                                                    : int32_t(scaled);
  const int32_t whole = int32_t(uint32_t(fixed) + 65534u) >> 16;
  return std::clamp(whole, 2, 50);
}

}  // namespace

int32_t BandMargin(const hostsim::Controls& controls, int32_t quality, int32_t downsample) {
  const int32_t blur = controls.blur != 0 ? BlurRadius(controls.blur, std::max(1, downsample)) - 1 : 0;
  const int32_t shift = quality == 1 ? 1 : 0;
  return blur + shift;
}

}  // namespace shadowfx
