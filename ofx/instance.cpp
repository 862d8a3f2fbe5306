#include "ofx/instance.h"

#include <algorithm>
#include <cmath>

#include "effect/frame_fit.h"
#include "effect/frame_size.h"
#include "effect/band_margin.h"
#include "effect/rgba_image.h"

namespace shadowfx_ofx {
namespace {

// Pixel coordinates stay far inside 32 bits, whatever the host sends (an infinite region
// is ±2^31), so that a rectangle's width does too; anything that large is past the frame
// limit anyway.
constexpr double kFarthest = double(1 << 29);

int32_t Floor(double v) { return v == v ? int32_t(std::clamp(std::floor(v + 1e-6), -kFarthest, kFarthest)) : 0; }
int32_t Ceil(double v) { return v == v ? int32_t(std::clamp(std::ceil(v - 1e-6), -kFarthest, kFarthest)) : 0; }

bool Infinite(const OfxRectD& r) {
  return r.x1 <= ofx::kOfxFlagInfiniteMin || r.y1 <= ofx::kOfxFlagInfiniteMin || r.x2 >= ofx::kOfxFlagInfiniteMax ||
         r.y2 >= ofx::kOfxFlagInfiniteMax;
}

// A source that fills the plane (a generator's infinite region) as the project's frame,
// which is where hosts clip such regions: its infinite edges at the frame's.
OfxRectD Bounded(OfxRectD r, OfxImageEffectHandle effect) {
  double extent[2] = {0, 0};
  OfxPropertySetHandle props = nullptr;
  if (!Infinite(r) || Suites().effect->getPropertySet(effect, &props) != ofx::kOfxStatOK ||
      !Props(props).Doubles(ofx::kOfxImageEffectPropProjectExtent, extent, 2) || !(extent[0] > 0) ||
      !(extent[1] > 0))
    return r;
  if (r.x1 <= ofx::kOfxFlagInfiniteMin) r.x1 = 0;
  if (r.y1 <= ofx::kOfxFlagInfiniteMin) r.y1 = 0;
  if (r.x2 >= ofx::kOfxFlagInfiniteMax) r.x2 = extent[0];
  if (r.y2 >= ofx::kOfxFlagInfiniteMax) r.y2 = extent[1];
  return r;
}

}  // namespace

void TellFailure(Instance& instance, const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(instance.toldLock);
    if (instance.hasTold.load() && instance.told == text) return;
    instance.told = text;
    instance.hasTold = true;
  }
  SetPersistentError(instance.handle, text);
}

void ForgetFailure(Instance& instance) {
  if (!instance.hasTold.load()) return;
  {
    std::lock_guard<std::mutex> hold(instance.toldLock);
    if (!instance.hasTold.load()) return;
    instance.told.clear();
    instance.hasTold = false;
  }
  ClearPersistentError(instance.handle);
}

Instance* InstanceOf(const void* handle) {
  if (handle == nullptr) return nullptr;
  OfxPropertySetHandle props = nullptr;
  if (Suites().effect->getPropertySet(OfxImageEffectHandle(const_cast<void*>(handle)), &props) != ofx::kOfxStatOK)
    return nullptr;
  return static_cast<Instance*>(Props(props).Pointer(ofx::kOfxPropInstanceData));
}

FrameQuery QueryOf(const Props& inArgs) {
  FrameQuery q;
  q.time = inArgs.Double(ofx::kOfxPropTime);
  double scale[2] = {1, 1};
  if (inArgs.Doubles(ofx::kOfxImageEffectPropRenderScale, scale, 2)) {
    q.scaleX = scale[0] > 0 && std::isfinite(scale[0]) ? scale[0] : 1;
    q.scaleY = scale[1] > 0 && std::isfinite(scale[1]) ? scale[1] : 1;
  }
  q.draft = inArgs.Int(ofx::kOfxImageEffectPropRenderQualityDraft) != 0;
  return q;
}

PixelRect ToPixels(const OfxRectD& r, const FrameQuery& q, double par) {
  return {Floor(r.x1 * q.scaleX / par), Floor(r.y1 * q.scaleY), Ceil(r.x2 * q.scaleX / par), Ceil(r.y2 * q.scaleY)};
}

OfxRectD ToCanonical(const PixelRect& r, const FrameQuery& q, double par) {
  return {r.x1 * par / q.scaleX, r.y1 / q.scaleY, r.x2 * par / q.scaleX, r.y2 / q.scaleY};
}

bool FrameLayout::Fits() const {
  return fullWidth <= shadowfx::kMaxImageSide && fullHeight <= shadowfx::kMaxImageSide &&
         fullWidth == place.frame.width && fullHeight == place.frame.height;
}

std::string FrameLayout::LimitMessage() const {
  return "Drop Shadow: the layer with its shadow would be " + std::to_string(fullWidth) + "x" +
         std::to_string(fullHeight) + " pixels, larger than the module's " + std::to_string(shadowfx::kMaxImageSide) +
         " on a side; lower Distance or Blur, or make the layer smaller";
}

bool LayOut(const Instance& instance, const FrameQuery& query, EffectSlot& slot, FrameLayout* layout,
            std::string* cause) {
  const std::vector<ParamDef>& declared = Slots().Declared();
  if (!ReadValues(instance.params, query.time, declared, &layout->values)) {
    *cause = "the host did not give the parameters' values";
    return false;
  }
  hostsim::Controls controls;
  if (!shadowfx::ControlsFromValues(layout->values.controls, declared, &controls, cause)) return false;
  const int32_t quality = layout->values.highQuality && !query.draft ? 1 : 0;
  layout->scale = ScaleFor(query.scaleX, query.scaleY, quality);
  layout->controls = ScaledControls(controls, layout->scale);

  OfxPropertySetHandle clipProps = nullptr;
  Suites().effect->clipGetPropertySet(instance.source, &clipProps);
  const double par = Props(clipProps).Double(ofx::kOfxImagePropPixelAspectRatio, 0, 1);
  layout->pixelAspect = par > 0 && std::isfinite(par) ? par : 1;
  OfxRectD rod{0, 0, 0, 0};
  if (Suites().effect->clipGetRegionOfDefinition(instance.source, query.time, &rod) != ofx::kOfxStatOK)
    rod = {0, 0, 0, 0};
  rod = Bounded(rod, instance.handle);
  layout->sourceRegion = rod;

  Placement& place = layout->place;
  place.layer = ToPixels(rod, query, layout->pixelAspect);
  if (place.layer.Empty()) place.layer = {};
  place.composite = !layout->values.shadowAlone;
  place.shift = shadowfx::ShadowShiftOf(layout->controls, layout->scale.render);
  place.spread = shadowfx::ShadowSpreadOf(layout->controls, layout->scale.render, layout->scale.downsample);
  place.margin = shadowfx::BandMargin(layout->controls, quality, layout->scale.downsample);
  if (place.layer.Empty()) {
    place.frame = {};
    layout->fullWidth = layout->fullHeight = 0;
    return true;
  }
  shadowfx::FrameSettings settings;
  settings.controls = layout->controls;
  settings.quality = quality;
  settings.downsample = layout->scale.downsample;
  const int64_t w = place.layer.Width(), h = place.layer.Height();
  if (w > shadowfx::kMaxImageSide || h > shadowfx::kMaxImageSide) {
    // The frame setup would be asked about a layer the module cannot hold.
    const shadowfx::FullFrame one = shadowfx::FullFrameSize(*slot.session, 1, 1, settings);
    layout->fullWidth = one.width - 1 + w;
    layout->fullHeight = one.height - 1 + h;
    place.frame = {};
    return true;
  }
  ErrCode err = 0;
  if (!shadowfx::FrameSizeOf(*slot.session, int32_t(w), int32_t(h), settings, &place.frame, &err)) {
    *cause = "the module's frame setup failed with code " + std::to_string(err);
    return false;
  }
  const shadowfx::FullFrame full = shadowfx::FullFrameSize(*slot.session, int32_t(w), int32_t(h), settings);
  layout->fullWidth = full.width;
  layout->fullHeight = full.height;
  return true;
}

}  // namespace shadowfx_ofx
