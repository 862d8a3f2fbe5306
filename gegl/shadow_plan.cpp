#include "gegl/shadow_plan.h"

#include <algorithm>
#include <climits>

#include "effect/band_margin.h"
#include "effect/effect_setup.h"
#include "effect/frame_size.h"
#include "gegl/shared_effect.h"

namespace shadowfx_gegl {
namespace {

// GEGL's coordinates are ints: what would not fit is held at the ends.
int32_t Clamped(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

GeglRectangle Make(int64_t x, int64_t y, int64_t w, int64_t h) {
  return {Clamped(x), Clamped(y), Clamped(std::max<int64_t>(w, 0)), Clamped(std::max<int64_t>(h, 0))};
}

}  // namespace

GeglRectangle Grown(const GeglRectangle& r, int32_t m) {
  return Make(int64_t(r.x) - m, int64_t(r.y) - m, int64_t(r.width) + 2 * int64_t(m), int64_t(r.height) + 2 * int64_t(m));
}

GeglRectangle Moved(const GeglRectangle& r, int32_t dx, int32_t dy) {
  return Make(int64_t(r.x) + dx, int64_t(r.y) + dy, r.width, r.height);
}

GeglRectangle Overlap(const GeglRectangle& a, const GeglRectangle& b) {
  const int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
  const int64_t x1 = std::min<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
  const int64_t y1 = std::min<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
  if (x1 <= x0 || y1 <= y0) return {a.x, a.y, 0, 0};
  return Make(x0, y0, x1 - x0, y1 - y0);
}

GeglRectangle Union(const GeglRectangle& a, const GeglRectangle& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  const int64_t x0 = std::min<int64_t>(a.x, b.x), y0 = std::min<int64_t>(a.y, b.y);
  const int64_t x1 = std::max<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
  const int64_t y1 = std::max<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
  return Make(x0, y0, x1 - x0, y1 - y0);
}

GeglRectangle Reduced(const GeglRectangle& r, int level) {
  if (level <= 0 || IsEmpty(r)) return r;
  const int64_t n = int64_t(1) << level;
  auto down = [n](int64_t v) { return v >= 0 ? v / n : -((-v + n - 1) / n); };
  const int64_t x0 = down(r.x), y0 = down(r.y);
  const int64_t x1 = -down(-(int64_t(r.x) + r.width)), y1 = -down(-(int64_t(r.y) + r.height));
  return Make(x0, y0, x1 - x0, y1 - y0);
}

GeglRectangle ShadowPlan::Frame(const GeglRectangle& layer) const {
  if (!ok() || IsEmpty(layer)) return layer;
  return Make(int64_t(layer.x) - originX, int64_t(layer.y) - originY, int64_t(layer.width) + growX,
              int64_t(layer.height) + growY);
}

GeglRectangle ShadowPlan::Required(const GeglRectangle& layer, const GeglRectangle& roi) const {
  if (!ok()) return Overlap(roi, layer);
  const GeglRectangle own = Overlap(roi, Frame(layer));
  if (IsEmpty(own)) return {roi.x, roi.y, 0, 0};
  // A rectangle renders in a world grown by the margin within the frame, and the module
  // copies into it the layer's pixels that the shift moves there.
  GeglRectangle need = Overlap(Moved(Overlap(Grown(own, margin), Frame(layer)), -shift.wholeX, -shift.wholeY), layer);
  if (settings.composite) need = Union(need, Overlap(own, layer));
  return need;
}

GeglRectangle ShadowPlan::Invalidated(const GeglRectangle& layer, const GeglRectangle& changed) const {
  if (!ok()) return changed;
  GeglRectangle out = Overlap(Grown(Moved(changed, shift.wholeX, shift.wholeY), margin), Frame(layer));
  if (settings.composite) out = Union(out, Overlap(changed, layer));
  return out;
}

ShadowPlan MakePlan(const OpValues& values, int32_t downsample) {
  ShadowPlan plan;
  SharedEffect* effect = SharedEffect::Get(&plan.cause);
  if (effect == nullptr) return plan;
  const std::string named = "shadowfx: " + effect->path() + ": ";
  std::string cause;
  if (!shadowfx::ControlsFromValues(values.controls, effect->declarations(), &plan.settings.controls, &cause)) {
    plan.cause = named + cause;
    return plan;
  }
  plan.settings.quality = values.highQuality ? 1 : 0;
  plan.settings.composite = !values.shadowAlone;
  plan.settings.downsample = downsample;
  plan.margin = shadowfx::BandMargin(plan.settings.controls, plan.settings.quality, plan.settings.downsample);

  TakenWorker worker(*effect, &cause);
  if (worker.get() == nullptr) {
    plan.cause = cause;
    return plan;
  }
  hostsim::Session& session = worker.get()->session;
  // The frame grows a layer by the same margins whatever its size: a one-pixel layer's
  // frame tells them, and where the layer sits in it.
  hostsim::FrameSize one;
  ErrCode err = 0;
  if (!shadowfx::FrameSizeOf(session, 1, 1, plan.settings, &one, &err)) {
    plan.cause = named + "frame setup failed: " + shadowfx::ModuleMessage(session.host, err);
    return plan;
  }
  plan.shift = shadowfx::ShadowShiftOf(plan.settings.controls, shadowfx::RenderSettingsFor(plan.settings));
  plan.growX = one.width - 1;
  plan.growY = one.height - 1;
  plan.originX = one.originX;
  plan.originY = one.originY;
  return plan;
}

}  // namespace shadowfx_gegl
