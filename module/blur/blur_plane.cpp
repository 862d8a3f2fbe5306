#include "module/blur/blur_plane.h"

#include <algorithm>

#include "module/blur/blur_columns.h"
#include "module/blur/blur_plan.h"
#include "module/blur/blur_rows.h"

namespace {

// The gain of Intensity 600, the largest the column pass's 32-bit arithmetic takes.
constexpr int32_t kMaxGain = 458752;

}  // namespace

BlurSetup BlurSetupOf(Fixed blurValue, Fixed intensityValue) {
  // Held to the gains of Intensity -100 to 600: above, the column pass's product passes
  // 2^31; below, the gain turns negative.
  return BlurSetup{BlurRadius(blurValue), std::clamp(BlurGain(intensityValue), 0, kMaxGain)};
}

void BlurPlane(Fixed blurValue, Fixed intensityValue, BlurRect rect, PlaneRef alphaPlane,
               PlaneRef interPlane, int32_t* columnSums) {
  const int32_t rows = rect.bottom - rect.top;
  const int32_t columns = rect.right - rect.left;
  // A plan needs a span of at least one sample.
  if (rows <= 0 || columns <= 0) return;

  auto* alpha = static_cast<uint8_t*>(alphaPlane.data);
  auto* inter = static_cast<uint16_t*>(interPlane.data);
  const BlurSetup s = BlurSetupOf(blurValue, intensityValue);
  const int32_t r = s.r;

  BlurPlan plan;
  MakeBlurPlan(rect.left, rect.right, r, 65536, &plan);
  if (plan.wideKernel) {
    BlurRowsWide(alpha, inter, rows, alphaPlane.rowBytes, interPlane.rowBytes, plan, r * r);
  } else {
    BlurRowsNarrow(alpha, inter, rows, alphaPlane.rowBytes, interPlane.rowBytes, plan, r * r);
  }

  MakeBlurPlan(rect.top, rect.bottom, r, s.gain, &plan);
  if (plan.wideKernel) {
    BlurColumnsWide(inter, alpha, columns, interPlane.rowBytes, alphaPlane.rowBytes, plan,
                    plan.normaliser, columnSums);
  } else {
    BlurColumnsNarrow(inter, alpha, columns, interPlane.rowBytes, alphaPlane.rowBytes, plan,
                      plan.normaliser, columnSums);
  }
}
