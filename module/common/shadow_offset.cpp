/*
 * Turns an angle and a distance into a downsampled x, y offset, and averages the two downsample
 * ratios for callers needing one scale.
 */
#include "module/common/shadow_offset.h"

#include "module/common/fixed_point.h"

ShadowOffset ComputeShadowOffset(const InData* in, Fixed angle, Fixed distance) {
  // Angle 0 becomes 90 degrees, straight up, so x is about 0 and y the full distance; angle 90
  // points right.
  const double a = (90.0 - angle * kFixedToDouble) * kDegreesToRadians;
  const double d = distance * kFixedToDouble;
  // Evaluated in this order so that hosts and our tests agree to the last bit.
  const double x =
      static_cast<double>(in->downsampleXNum) * (in->utils->Cos(a) * d) / static_cast<double>(in->downsampleXDen);
  const double y =
      static_cast<double>(in->downsampleYNum) * (in->utils->Sin(a) * d) / static_cast<double>(in->downsampleYDen);
  return {ToFixedRounded(x), ToFixedRounded(y)};
}

double MeanDownsample(const InData* in) {
  const double dsx = static_cast<double>(in->downsampleXNum) / static_cast<double>(in->downsampleXDen);
  const double dsy = static_cast<double>(in->downsampleYNum) / static_cast<double>(in->downsampleYDen);
  return (dsx + dsy) * 0.5;
}
