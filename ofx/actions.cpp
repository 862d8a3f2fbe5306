#include "ofx/actions.h"

#include <memory>
#include <string>

#include "ofx/effect_slots.h"
#include "ofx/host_suites.h"
#include "ofx/image_pixels.h"
#include "ofx/instance.h"
#include "ofx/parameters.h"

namespace shadowfx_ofx {
namespace {

Props EffectProps(OfxImageEffectHandle effect) {
  OfxPropertySetHandle props = nullptr;
  Suites().effect->getPropertySet(effect, &props);
  return Props(props);
}

Props ClipProps(OfxImageClipHandle clip) {
  OfxPropertySetHandle props = nullptr;
  if (clip != nullptr) Suites().effect->clipGetPropertySet(clip, &props);
  return Props(props);
}

bool Connected(OfxImageClipHandle clip) { return ClipProps(clip).Int(ofx::kOfxImageClipPropConnected, 0, 1) != 0; }

// The instance's frame at the query, through a session taken for it and given back.
bool LayOutFor(const Instance& instance, const FrameQuery& query, FrameLayout* layout) {
  std::string cause;
  std::unique_ptr<EffectSlot> slot = Slots().Take(&cause);
  const bool laid = slot && LayOut(instance, query, *slot, layout, &cause);
  Slots().Give(std::move(slot));
  return laid;
}

}  // namespace

OfxStatus Load() {
  std::string missing;
  if (!FetchSuites(&missing)) {
    PostMessage(nullptr, ofx::kOfxMessageError,
                "shadowfx: the host lacks what the Drop Shadow plug-in needs: " + missing);
    return ofx::kOfxStatErrMissingHostFeature;
  }
  std::string line;
  if (!Slots().Load(&line)) {
    PostMessage(nullptr, ofx::kOfxMessageError, line + "; the Drop Shadow plug-in is not loaded");
    return ofx::kOfxStatFailed;
  }
  return ofx::kOfxStatOK;
}

OfxStatus Unload() {
  Slots().Unload();
  return ofx::kOfxStatOK;
}

OfxStatus PurgeCaches() {
  Slots().Purge();
  return ofx::kOfxStatOK;
}

OfxStatus Describe(OfxImageEffectHandle effect) {
  if (!Slots().Loaded()) return ofx::kOfxStatFailed;
  const Props p = EffectProps(effect);
  p.SetString(ofx::kOfxPropLabel, "Drop Shadow");
  p.SetString(ofx::kOfxPropShortLabel, "Drop Shadow");
  p.SetString(ofx::kOfxPropLongLabel, "Drop Shadow");
  const int version[2] = {int(kVersionMajor), int(kVersionMinor)};
  for (int i = 0; i < 2; ++i) p.SetInt(ofx::kOfxPropVersion, version[i], i);
  p.SetString(ofx::kOfxPropVersionLabel, (std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor)).c_str());
  p.SetString(ofx::kOfxImageEffectPluginPropGrouping, "Stylize");
  p.SetString(ofx::kOfxPropPluginDescription,
              "The layer over its soft shadow, or the shadow alone: the layer's alpha moved by Angle and "
              "Distance, softened by Blur, made more opaque by Intensity and coloured with Color.");
  p.SetStrings(ofx::kOfxImageEffectPropSupportedContexts,
               {ofx::kOfxImageEffectContextFilter, ofx::kOfxImageEffectContextGeneral});
  p.SetStrings(ofx::kOfxImageEffectPropSupportedPixelDepths,
               {ofx::kOfxBitDepthByte, ofx::kOfxBitDepthShort, ofx::kOfxBitDepthFloat});
  p.SetInt(ofx::kOfxImageEffectPluginPropSingleInstance, 0);
  p.SetString(ofx::kOfxImageEffectPluginRenderThreadSafety, ofx::kOfxImageEffectRenderFullySafe);
  // The plug-in cuts a frame over the host's threads itself (the multithread suite).
  p.SetInt(ofx::kOfxImageEffectPluginPropHostFrameThreading, 0);
  p.SetInt(ofx::kOfxImageEffectPropSupportsMultiResolution, 1);
  p.SetInt(ofx::kOfxImageEffectPropSupportsTiles, 1);
  p.SetInt(ofx::kOfxImageEffectPropTemporalClipAccess, 0);
  p.SetInt(ofx::kOfxImageEffectPropSupportsMultipleClipDepths, 0);
  p.SetInt(ofx::kOfxImageEffectPropSupportsMultipleClipPARs, 0);
  p.SetInt(ofx::kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0);
  return ofx::kOfxStatOK;
}

OfxStatus DescribeInContext(OfxImageEffectHandle effect, OfxPropertySetHandle) {
  if (!Slots().Loaded()) return ofx::kOfxStatFailed;
  const OfxImageEffectSuiteV1& fx = *Suites().effect;
  OfxPropertySetHandle source = nullptr, output = nullptr;
  if (fx.clipDefine(effect, ofx::kOfxImageEffectSimpleSourceClipName, &source) != ofx::kOfxStatOK ||
      fx.clipDefine(effect, ofx::kOfxImageEffectOutputClipName, &output) != ofx::kOfxStatOK || source == nullptr ||
      output == nullptr)
    return ofx::kOfxStatFailed;
  Props(source).SetStrings(ofx::kOfxImageEffectPropSupportedComponents,
                           {ofx::kOfxImageComponentRGBA, ofx::kOfxImageComponentRGB, ofx::kOfxImageComponentAlpha});
  Props(source).SetInt(ofx::kOfxImageEffectPropSupportsTiles, 1);
  Props(source).SetInt(ofx::kOfxImageEffectPropTemporalClipAccess, 0);
  Props(output).SetStrings(ofx::kOfxImageEffectPropSupportedComponents, {ofx::kOfxImageComponentRGBA});
  Props(output).SetInt(ofx::kOfxImageEffectPropSupportsTiles, 1);
  OfxParamSetHandle params = nullptr;
  if (fx.getParamSet(effect, &params) != ofx::kOfxStatOK) return ofx::kOfxStatFailed;
  return DefineParameters(params, Slots().Declared());
}

OfxStatus CreateInstance(OfxImageEffectHandle effect) {
  if (!Slots().Loaded()) return ofx::kOfxStatFailed;
  auto instance = std::make_unique<Instance>();
  instance->handle = effect;
  const OfxImageEffectSuiteV1& fx = *Suites().effect;
  OfxParamSetHandle params = nullptr;
  if (fx.clipGetHandle(effect, ofx::kOfxImageEffectSimpleSourceClipName, &instance->source, nullptr) !=
          ofx::kOfxStatOK ||
      fx.clipGetHandle(effect, ofx::kOfxImageEffectOutputClipName, &instance->output, nullptr) != ofx::kOfxStatOK ||
      fx.getParamSet(effect, &params) != ofx::kOfxStatOK || !instance->params.Fetch(params))
    return ofx::kOfxStatFailed;
  EffectProps(effect).SetPointer(ofx::kOfxPropInstanceData, instance.release());
  return ofx::kOfxStatOK;
}

OfxStatus DestroyInstance(OfxImageEffectHandle effect) {
  delete InstanceOf(effect);
  EffectProps(effect).SetPointer(ofx::kOfxPropInstanceData, nullptr);
  return ofx::kOfxStatOK;
}

OfxStatus ClipPreferences(OfxImageEffectHandle effect, OfxPropertySetHandle outArgs) {
  Instance* instance = InstanceOf(effect);
  if (instance == nullptr) return ofx::kOfxStatErrBadHandle;
  const Props out(outArgs);
  out.SetString((std::string(ofx::kOfxImageClipPropComponentsOf) + ofx::kOfxImageEffectOutputClipName).c_str(),
                ofx::kOfxImageComponentRGBA);
  // The shadow gives an opaque layer an alpha; straight stays straight, the rest is
  // premultiplied, as hosts hold images.
  const Alpha source = AlphaOf(ClipProps(instance->source).String(ofx::kOfxImageEffectPropPreMultiplication));
  out.SetString(ofx::kOfxImageEffectPropPreMultiplication,
                source == Alpha::Straight ? ofx::kOfxImageUnPreMultiplied : ofx::kOfxImagePreMultiplied);
  out.SetInt(ofx::kOfxImageEffectFrameVarying, 0);
  return ofx::kOfxStatOK;
}

OfxStatus RegionOfDefinition(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  Instance* instance = InstanceOf(effect);
  if (instance == nullptr) return ofx::kOfxStatErrBadHandle;
  if (!Connected(instance->source)) return ofx::kOfxStatReplyDefault;
  const FrameQuery query = QueryOf(Props(inArgs));
  FrameLayout layout;
  if (!LayOutFor(*instance, query, &layout)) return ofx::kOfxStatFailed;
  // Past the frame limit the source's own, as the host gave it: the render says why it
  // cannot draw the shadow.
  const OfxRectD r =
      layout.Fits() ? ToCanonical(layout.place.Definition(), query, layout.pixelAspect) : layout.sourceRegion;
  const double v[4] = {r.x1, r.y1, r.x2, r.y2};
  Props(outArgs).SetDoubles(ofx::kOfxImageEffectPropRegionOfDefinition, v, 4);
  return ofx::kOfxStatOK;
}

OfxStatus RegionsOfInterest(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  Instance* instance = InstanceOf(effect);
  if (instance == nullptr) return ofx::kOfxStatErrBadHandle;
  if (!Connected(instance->source)) return ofx::kOfxStatReplyDefault;
  const Props in(inArgs);
  const FrameQuery query = QueryOf(in);
  double w[4] = {0, 0, 0, 0};
  if (!in.Doubles(ofx::kOfxImageEffectPropRegionOfInterest, w, 4)) return ofx::kOfxStatReplyDefault;
  FrameLayout layout;
  if (!LayOutFor(*instance, query, &layout)) return ofx::kOfxStatFailed;
  const PixelRect window = ToPixels({w[0], w[1], w[2], w[3]}, query, layout.pixelAspect);
  const PixelRect need = layout.Fits() ? layout.place.SourceNeeded(window) : PixelRect{};
  const OfxRectD r = ToCanonical(need, query, layout.pixelAspect);
  const double v[4] = {r.x1, r.y1, r.x2, r.y2};
  Props(outArgs).SetDoubles((std::string(ofx::kOfxImageClipPropRoI) + ofx::kOfxImageEffectSimpleSourceClipName).c_str(),
                            v, 4);
  return ofx::kOfxStatOK;
}

OfxStatus IsIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  Instance* instance = InstanceOf(effect);
  if (instance == nullptr) return ofx::kOfxStatErrBadHandle;
  if (!Connected(instance->source)) return ofx::kOfxStatReplyDefault;
  const Props source = ClipProps(instance->source);
  const bool opaque = AlphaOf(source.String(ofx::kOfxImageEffectPropPreMultiplication)) == Alpha::Opaque ||
                      source.String(ofx::kOfxImageEffectPropComponents) == ofx::kOfxImageComponentRGB;
  if (!opaque) return ofx::kOfxStatReplyDefault;
  const FrameQuery query = QueryOf(Props(inArgs));
  FrameLayout layout;
  if (!LayOutFor(*instance, query, &layout)) return ofx::kOfxStatReplyDefault;
  // An opaque layer hides a shadow that reaches nowhere beyond it.
  const Placement& p = layout.place;
  if (!p.composite || !layout.Fits() || !(p.Definition() == p.layer)) return ofx::kOfxStatReplyDefault;
  const Props out(outArgs);
  out.SetString(ofx::kOfxPropName, ofx::kOfxImageEffectSimpleSourceClipName);
  out.SetDouble(ofx::kOfxPropTime, query.time);
  return ofx::kOfxStatOK;
}

}  // namespace shadowfx_ofx
