#include "ofx/parameters.h"

#include <algorithm>
#include <cmath>

#include "ofx/host_suites.h"

namespace shadowfx_ofx {
namespace {

constexpr const char* kNames[kParamCount] = {"color", "angle", "distance", "blur", "intensity", "highQuality",
                                             "shadowAlone"};

constexpr const char* kHints[kParamCount] = {
    "Colour of the shadow",
    "Direction the shadow falls, in degrees clockwise from up",
    "How far the shadow falls from the layer, in pixels of the full-size image",
    "Softness of the shadow's edge, in pixels of the full-size image",
    "Extra opacity of the softened edge, in percent",
    "On: the shadow moves by fractions of a pixel; off: draft, by whole pixels (a host's draft renders are drafts too)",
    "On: the shadow without the layer; off: the layer over its shadow",
};

double Held(double v, double low, double high, double fallback) {
  if (!(v == v)) return fallback;
  return std::clamp(v, low, high);
}

}  // namespace

const char* ParamName(int index) { return index >= 0 && index < kParamCount ? kNames[index] : ""; }

OfxStatus DefineParameters(OfxParamSetHandle paramSet, const std::vector<ParamDef>& declared) {
  const OfxParameterSuiteV1& suite = *Suites().params;
  auto define = [&](int index, const char* type, const std::string& label) -> Props {
    OfxPropertySetHandle props = nullptr;
    if (suite.paramDefine(paramSet, type, kNames[index], &props) != ofx::kOfxStatOK || props == nullptr)
      return Props(nullptr);
    Props p(props);
    p.SetString(ofx::kOfxPropLabel, label.c_str());
    p.SetString(ofx::kOfxParamPropScriptName, kNames[index]);
    p.SetString(ofx::kOfxParamPropHint, kHints[index]);
    p.SetInt(ofx::kOfxParamPropAnimates, 1);
    return p;
  };

  const ParamDef& color = declared[shadowfx::kDeclColor];
  Props c = define(kColor, ofx::kOfxParamTypeRGB, shadowfx::ControlName(color));
  if (c.handle() == nullptr) return ofx::kOfxStatFailed;
  const double rgb[3] = {color.u.color.deflt.red / 255.0, color.u.color.deflt.green / 255.0,
                         color.u.color.deflt.blue / 255.0};
  c.SetDoubles(ofx::kOfxParamPropDefault, rgb, 3);

  for (int i = kAngle; i <= kIntensity; ++i) {
    const ParamDef& def = declared[size_t(i)];
    const shadowfx::ControlRange r = shadowfx::RangeOf(def);
    Props p = define(i, ofx::kOfxParamTypeDouble, shadowfx::ControlName(def));
    if (p.handle() == nullptr) return ofx::kOfxStatFailed;
    p.SetDouble(ofx::kOfxParamPropDefault, r.deflt);
    p.SetDouble(ofx::kOfxParamPropMin, r.validMin);
    p.SetDouble(ofx::kOfxParamPropMax, r.validMax);
    p.SetInt(ofx::kOfxParamPropDigits, 2);
    if (def.type == kParamAngle) {
      // Any angle the module takes; the dial shows one turn.
      p.SetString(ofx::kOfxParamPropDoubleType, ofx::kOfxParamDoubleTypeAngle);
      p.SetDouble(ofx::kOfxParamPropDisplayMin, 0);
      p.SetDouble(ofx::kOfxParamPropDisplayMax, 360);
    } else {
      // Plain numbers: the plug-in scales Distance and Blur by the render scale itself.
      p.SetString(ofx::kOfxParamPropDoubleType, ofx::kOfxParamDoubleTypePlain);
      p.SetDouble(ofx::kOfxParamPropDisplayMin, r.sliderMin);
      p.SetDouble(ofx::kOfxParamPropDisplayMax, r.sliderMax);
    }
  }

  Props q = define(kHighQuality, ofx::kOfxParamTypeBoolean, "High quality");
  Props s = define(kShadowAlone, ofx::kOfxParamTypeBoolean, "Shadow alone");
  if (q.handle() == nullptr || s.handle() == nullptr) return ofx::kOfxStatFailed;
  q.SetInt(ofx::kOfxParamPropDefault, 1);
  s.SetInt(ofx::kOfxParamPropDefault, 0);
  return ofx::kOfxStatOK;
}

bool ParamHandles::Fetch(OfxParamSetHandle paramSet) {
  for (int i = 0; i < kParamCount; ++i)
    if (Suites().params->paramGetHandle(paramSet, kNames[i], &handle[i], nullptr) != ofx::kOfxStatOK ||
        handle[i] == nullptr)
      return false;
  return true;
}

bool ReadValues(const ParamHandles& params, OfxTime time, const std::vector<ParamDef>& declared,
                EffectValues* values) {
  const OfxParameterSuiteV1& suite = *Suites().params;
  double rgb[3] = {0, 0, 0};
  if (suite.paramGetValueAtTime(params.handle[kColor], time, &rgb[0], &rgb[1], &rgb[2]) != ofx::kOfxStatOK)
    return false;
  const ParamDef& color = declared[shadowfx::kDeclColor];
  const uint8_t deflt[3] = {color.u.color.deflt.red, color.u.color.deflt.green, color.u.color.deflt.blue};
  for (int i = 0; i < 3; ++i)
    values->controls.color[size_t(i)] =
        uint8_t(std::lround(Held(rgb[i], 0, 1, deflt[i] / 255.0) * 255.0));

  double* numbers[4] = {&values->controls.angle, &values->controls.distance, &values->controls.blur,
                        &values->controls.intensity};
  for (int i = kAngle; i <= kIntensity; ++i) {
    double v = 0;
    if (suite.paramGetValueAtTime(params.handle[i], time, &v) != ofx::kOfxStatOK) return false;
    const shadowfx::ControlRange r = shadowfx::RangeOf(declared[size_t(i)]);
    *numbers[i - kAngle] = Held(v, r.validMin, r.validMax, r.deflt);
  }
  int high = 1, alone = 0;
  if (suite.paramGetValueAtTime(params.handle[kHighQuality], time, &high) != ofx::kOfxStatOK ||
      suite.paramGetValueAtTime(params.handle[kShadowAlone], time, &alone) != ofx::kOfxStatOK)
    return false;
  values->highQuality = high != 0;
  values->shadowAlone = alone != 0;
  return true;
}

}  // namespace shadowfx_ofx
