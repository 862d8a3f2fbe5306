#include "effect/shadow_reach.h"

#include <cmath>

#include "effect/band_margin.h"

namespace shadowfx {
namespace {

int32_t Truncate32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

int32_t ToFixedRounded(double v) { return Truncate32(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }

int32_t Low16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

// The whole part toward zero, kept to 16 bits, and what remains.
void Split(int32_t v16, int32_t* whole, int32_t* fraction) {
  *whole = Low16(v16 / 65536);
  *fraction = int32_t(uint32_t(v16) - (uint32_t(*whole) << 16));
}

}  // namespace

ShadowShift ShadowShiftOf(const hostsim::Controls& controls, const hostsim::RenderSettings& render) {
  constexpr double kFixedToDouble = 1.52587890625e-5;
  constexpr double kDegreesToRadians = 0.017453292519943295;
  const double a = (90.0 - controls.angle * kFixedToDouble) * kDegreesToRadians;
  const double d = controls.distance * kFixedToDouble;
  const double x = double(render.dsxNum) * (std::cos(a) * d) / double(render.dsxDen);
  const double y = double(render.dsyNum) * (std::sin(a) * d) / double(render.dsyDen);
  ShadowShift s;
  Split(ToFixedRounded(x), &s.wholeX, &s.fractionX);
  Split(int32_t(0u - uint32_t(ToFixedRounded(y))), &s.wholeY, &s.fractionY);
  return s;
}

ShadowSpread ShadowSpreadOf(const hostsim::Controls& controls, const hostsim::RenderSettings& render,
                            int32_t downsample) {
  const int32_t radius = BandBlurRadius(controls, downsample);
  const int32_t blur = radius > 0 ? radius - 1 : 0;
  const ShadowShift s = ShadowShiftOf(controls, render);
  const bool high = render.quality == 1;
  return {blur + (high && s.fractionX != 0 ? 1 : 0), blur + (high && s.fractionY != 0 ? 1 : 0)};
}

}  // namespace shadowfx
