#include <cstdlib>

#include "module/common/fixed_point.h"
#include "module/common/param_index.h"
#include "module/common/shadow_offset.h"
#include "module/plugin/command_handlers.h"

namespace {

constexpr int32_t kMaxSide = 30000;

// The cap compares the side at full resolution, as the host will scale it. The product is
// 64-bit and a zero denominator counts as 1, so that no factor a host sends lets a side
// past the cap (or a negative one through).
int32_t CapSide(int32_t side, uint32_t denominator) {
  const uint64_t full = uint64_t{static_cast<uint32_t>(side)} * (denominator != 0 ? denominator : 1u);
  return full > static_cast<uint64_t>(kMaxSide) ? kMaxSide : side;
}

}  // namespace

ErrCode SetupFrame(InData* in, OutData* out, ParamDef** params, PixelWorld*) {
  const PixelWorld& layer = params[ParamInput]->u.layer;
  const double blur = params[ParamBlur]->u.slider.value * kFixedToDouble;
  const double margin = MeanDownsample(in) * (blur + blur);

  const ShadowOffset off =
      ComputeShadowOffset(in, params[ParamAngle]->u.angle.value, params[ParamDistance]->u.slider.value);
  // Nearest pixel, halves up; y counted downwards.
  const int32_t xpx = Low16(static_cast<int32_t>((static_cast<int64_t>(off.x16) + 32768) >> 16));
  const int32_t ypx = Low16(static_cast<int32_t>((32768 - static_cast<int64_t>(off.y16)) >> 16));

  const int32_t width = Truncate32(static_cast<double>(int64_t{std::abs(xpx)} + 1 + layer.width) + margin);
  const int32_t height = Truncate32(static_cast<double>(int64_t{std::abs(ypx)} + 1 + layer.height) + margin);
  out->width = CapSide(width, in->downsampleXDen);
  out->height = CapSide(height, in->downsampleYDen);

  const double half = margin * 0.5;
  out->originX = xpx > 0 ? Truncate32(half) : Truncate32(half - xpx);
  out->originY = ypx > 0 ? Truncate32(half) : Truncate32(half - ypx);
  return kErrNone;
}
