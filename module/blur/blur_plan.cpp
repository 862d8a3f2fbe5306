#include "module/blur/blur_plan.h"

int32_t BlurRadius(Fixed blurValue) {
  // 65534, not 65535: a fraction of 1/65536 above a whole pixel is dropped. The sum is
  // 32-bit and wraps, as it always has, rather than being undefined.
  const int32_t r0 = static_cast<int32_t>(static_cast<uint32_t>(blurValue) + 65534u) >> 16;
  if (r0 < kBlurMinRadius) return kBlurMinRadius;
  if (r0 > kBlurMaxRadius) return kBlurMaxRadius;
  return r0;
}

int32_t BlurGain(Fixed intensityValue) {
  return 65536 - static_cast<int32_t>(intensityValue / -100.0);
}

int32_t BlurNormaliser(int32_t gain, int32_t r) {
  const int32_t r2 = r * r;
  return static_cast<int32_t>((gain * 1.52587890625e-5 / r2) * 1048576.0 + 0.5);
}

void MakeBlurPlan(int32_t start, int32_t end, int32_t r, int32_t gain, BlurPlan* plan) {
  const int32_t m = end - start;
  BlurPlan p{};
  p.normaliser = BlurNormaliser(gain, r);
  p.wideKernel = 2 * r >= m;
  if (m <= 0) {
    // Not a span; a plan that reads and writes nothing keeps a stray call harmless.
    p.prerollIdle = r - 1;
  } else if (m > 2 * r) {
    p.prerollLead = r - 1;
    p.leadCount = 1;
    p.leadCentreCount = r;
    p.middleCount = m - 2 * r;
    p.centreTrailCount = r - 1;
  } else if (m > r) {
    p.prerollLead = r - 1;
    p.leadCount = 1;
    p.leadCentreCount = m - r;
    p.middleCount = 2 * r - m;
    p.centreTrailCount = m - r - 1;
  } else if (m == r) {
    p.prerollLead = r - 1;
    p.leadCount = 1;
    p.middleCount = r - 1;
  } else {
    p.prerollLead = m;
    p.prerollIdle = r - 1 - m;
    p.gapBeforeCount = 1;
    p.middleCount = m - 1;
  }
  *plan = p;
}
