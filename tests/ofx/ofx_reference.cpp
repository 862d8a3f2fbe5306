#include "tests/ofx/ofx_reference.h"

#include <map>

namespace testofx::reference {
namespace {

const char* const kContexts[] = {"OfxImageEffectContextGenerator", "OfxImageEffectContextFilter",
                                 "OfxImageEffectContextTransition", "OfxImageEffectContextPaint",
                                 "OfxImageEffectContextGeneral", "OfxImageEffectContextRetimer", nullptr};
const char* const kDepths[] = {"OfxBitDepthNone", "OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthHalf",
                               "OfxBitDepthFloat", nullptr};
const char* const kComponents[] = {"OfxImageComponentNone", "OfxImageComponentRGBA", "OfxImageComponentRGB",
                                   "OfxImageComponentAlpha", nullptr};
const char* const kPremultiplication[] = {"OfxImageOpaque", "OfxImageAlphaPremultiplied",
                                          "OfxImageAlphaUnPremultiplied", nullptr};
const char* const kThreadSafety[] = {"OfxImageEffectRenderUnsafe", "OfxImageEffectRenderInstanceSafe",
                                     "OfxImageEffectRenderFullySafe", nullptr};
const char* const kFieldsToRender[] = {"OfxFieldNone", "OfxFieldBoth", "OfxFieldLower", "OfxFieldUpper", nullptr};
const char* const kFieldOrders[] = {"OfxFieldNone", "OfxFieldLower", "OfxFieldUpper", nullptr};
const char* const kFieldExtraction[] = {"OfxFieldBoth", "OfxFieldSingle", "OfxFieldDoubled", nullptr};
const char* const kDoubleTypes[] = {"OfxParamDoubleTypePlain",   "OfxParamDoubleTypeAngle",
                                    "OfxParamDoubleTypeScale",   "OfxParamDoubleTypeTime",
                                    "OfxParamDoubleTypeAbsoluteTime", "OfxParamDoubleTypeX",
                                    "OfxParamDoubleTypeXAbsolute", "OfxParamDoubleTypeY",
                                    "OfxParamDoubleTypeYAbsolute", "OfxParamDoubleTypeXY",
                                    "OfxParamDoubleTypeXYAbsolute", nullptr};
const char* const kParamTypes[] = {"OfxParamTypeInteger", "OfxParamTypeDouble",   "OfxParamTypeBoolean",
                                   "OfxParamTypeChoice",  "OfxParamTypeRGBA",     "OfxParamTypeRGB",
                                   "OfxParamTypeDouble2D", "OfxParamTypeInteger2D", "OfxParamTypeDouble3D",
                                   "OfxParamTypeInteger3D", "OfxParamTypeString",  "OfxParamTypeCustom",
                                   "OfxParamTypeGroup",   "OfxParamTypePage",     "OfxParamTypePushButton", nullptr};
const char* const kChangeReasons[] = {"OfxChangeUserEdited", "OfxChangePluginEdited", "OfxChangeTime", nullptr};
const char* const kTypes[] = {"OfxTypeImageEffectHost", "OfxTypeImageEffect", "OfxTypeImageEffectInstance",
                              "OfxTypeParameter",       "OfxTypeParameterInstance", "OfxTypeClip",
                              "OfxTypeImage",           nullptr};

using K = Kind;
const std::map<std::string, PropertyRule>& Properties() {
  static const std::map<std::string, PropertyRule> rules = {
      // Core.
      {"OfxPropAPIVersion", {K::Int, 0}},
      {"OfxPropName", {K::String, 1}},
      {"OfxPropLabel", {K::String, 1}},
      {"OfxPropShortLabel", {K::String, 1}},
      {"OfxPropLongLabel", {K::String, 1}},
      {"OfxPropVersion", {K::Int, 0}},
      {"OfxPropVersionLabel", {K::String, 1}},
      {"OfxPropPluginDescription", {K::String, 1}},
      {"OfxPropInstanceData", {K::Pointer, 1}},
      {"OfxPropTime", {K::Double, 1}},
      {"OfxPropType", {K::String, 1, kTypes}},
      {"OfxPropChangeReason", {K::String, 1, kChangeReasons}},
      {"OfxPropIsInteractive", {K::Int, 1}},
      {"OfxPluginPropFilePath", {K::String, 1}},
      // The host and the effect.
      {"OfxImageEffectHostPropIsBackground", {K::Int, 1}},
      {"OfxImageEffectPluginPropGrouping", {K::String, 1}},
      {"OfxImageEffectPropSupportedContexts", {K::String, 0, kContexts}},
      {"OfxImageEffectPropSupportedPixelDepths", {K::String, 0, kDepths}},
      {"OfxImageEffectPropSupportedComponents", {K::String, 0, kComponents}},
      {"OfxImageEffectPluginPropSingleInstance", {K::Int, 1}},
      {"OfxImageEffectPluginRenderThreadSafety", {K::String, 1, kThreadSafety}},
      {"OfxImageEffectPluginPropHostFrameThreading", {K::Int, 1}},
      {"OfxImageEffectPropSupportsMultiResolution", {K::Int, 1}},
      {"OfxImageEffectPropSupportsTiles", {K::Int, 1}},
      {"OfxImageEffectPropTemporalClipAccess", {K::Int, 1}},
      {"OfxImageEffectPropMultipleClipDepths", {K::Int, 1}},
      {"OfxImageEffectPropSupportsMultipleClipPARs", {K::Int, 1}},
      {"OfxImageEffectPluginPropFieldRenderTwiceAlways", {K::Int, 1}},
      {"OfxImageEffectPropContext", {K::String, 1, kContexts}},
      {"OfxImageEffectPropRenderQualityDraft", {K::Int, 1}},
      {"OfxImageEffectPropProjectExtent", {K::Double, 2}},
      {"OfxImageEffectPropProjectSize", {K::Double, 2}},
      {"OfxImageEffectPropProjectOffset", {K::Double, 2}},
      {"OfxImageEffectPropProjectPixelAspectRatio", {K::Double, 1}},
      {"OfxImageEffectPropFrameRate", {K::Double, 1}},
      // Action arguments.
      {"OfxImageEffectPropRenderScale", {K::Double, 2}},
      {"OfxImageEffectPropRenderWindow", {K::Int, 4}},
      {"OfxImageEffectPropFieldToRender", {K::String, 1, kFieldsToRender}},
      {"OfxImageEffectPropRegionOfDefinition", {K::Double, 4}},
      {"OfxImageEffectPropRegionOfInterest", {K::Double, 4}},
      {"OfxImageEffectPropSequentialRenderStatus", {K::Int, 1}},
      {"OfxImageEffectPropInteractiveRenderStatus", {K::Int, 1}},
      {"OfxImageEffectPropFrameRange", {K::Double, 2}},
      {"OfxImageEffectPropFrameStep", {K::Double, 1}},
      {"OfxImageEffectFrameVarying", {K::Int, 1}},
      {"OfxImageClipPropContinuousSamples", {K::Int, 1}},
      // Clips and images.
      {"OfxImageClipPropConnected", {K::Int, 1}},
      {"OfxImageClipPropOptional", {K::Int, 1}},
      {"OfxImageClipPropUnmappedComponents", {K::String, 1, kComponents}},
      {"OfxImageClipPropFieldExtraction", {K::String, 1, kFieldExtraction}},
      {"OfxImageClipPropFieldOrder", {K::String, 1, kFieldOrders}},
      {"OfxImageEffectPropPixelDepth", {K::String, 1, kDepths}},
      {"OfxImageEffectPropComponents", {K::String, 1, kComponents}},
      {"OfxImageEffectPropPreMultiplication", {K::String, 1, kPremultiplication}},
      {"OfxImagePropPixelAspectRatio", {K::Double, 1}},
      {"OfxImagePropData", {K::Pointer, 1}},
      {"OfxImagePropBounds", {K::Int, 4}},
      {"OfxImagePropRegionOfDefinition", {K::Int, 4}},
      {"OfxImagePropRowBytes", {K::Int, 1}},
      {"OfxImagePropField", {K::String, 1, kFieldsToRender}},
      {"OfxImagePropUniqueIdentifier", {K::String, 1}},
      // Parameters.
      {"OfxParamPropType", {K::String, 1, kParamTypes}},
      {"OfxParamPropDefault", {K::Number, 0}},
      {"OfxParamPropMin", {K::Number, 0}},
      {"OfxParamPropMax", {K::Number, 0}},
      {"OfxParamPropDisplayMin", {K::Number, 0}},
      {"OfxParamPropDisplayMax", {K::Number, 0}},
      {"OfxParamPropAnimates", {K::Int, 1}},
      {"OfxParamPropHint", {K::String, 1}},
      {"OfxParamPropScriptName", {K::String, 1}},
      {"OfxParamPropDoubleType", {K::String, 1, kDoubleTypes}},
      {"OfxParamPropIncrement", {K::Double, 1}},
      {"OfxParamPropDigits", {K::Int, 1}},
  };
  return rules;
}

// Properties of the clip preferences and regions of interest, the clip's name after them.
const std::map<std::string, PropertyRule>& PerClip() {
  static const std::map<std::string, PropertyRule> rules = {
      {"OfxImageClipPropRoI_", {K::Double, 4}},
      {"OfxImageClipPropComponents_", {K::String, 1, kComponents}},
      {"OfxImageClipPropDepth_", {K::String, 1, kDepths}},
      {"OfxImageClipPropPAR_", {K::Double, 1}},
  };
  return rules;
}

bool In(const char* const* list, const std::string& name) {
  for (; *list != nullptr; ++list)
    if (name == *list) return true;
  return false;
}

}  // namespace

const PropertyRule* PropertyNamed(const std::string& name) {
  if (auto it = Properties().find(name); it != Properties().end()) return &it->second;
  for (const auto& [prefix, rule] : PerClip())
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) return &rule;
  return nullptr;
}

bool Allows(const PropertyRule& rule, const std::string& value) { return rule.values == nullptr || In(rule.values, value); }

bool IsAction(const std::string& name) {
  static const char* const kActions[] = {"OfxActionLoad",
                                         "OfxActionDescribe",
                                         "OfxActionUnload",
                                         "OfxActionPurgeCaches",
                                         "OfxActionSyncPrivateData",
                                         "OfxActionCreateInstance",
                                         "OfxActionDestroyInstance",
                                         "OfxActionInstanceChanged",
                                         "OfxActionBeginInstanceChanged",
                                         "OfxActionEndInstanceChanged",
                                         "OfxActionBeginInstanceEdit",
                                         "OfxActionEndInstanceEdit",
                                         "OfxImageEffectActionDescribeInContext",
                                         "OfxImageEffectActionGetRegionOfDefinition",
                                         "OfxImageEffectActionGetRegionsOfInterest",
                                         "OfxImageEffectActionGetTimeDomain",
                                         "OfxImageEffectActionGetFramesNeeded",
                                         "OfxImageEffectActionGetClipPreferences",
                                         "OfxImageEffectActionIsIdentity",
                                         "OfxImageEffectActionRender",
                                         "OfxImageEffectActionBeginSequenceRender",
                                         "OfxImageEffectActionEndSequenceRender",
                                         nullptr};
  return In(kActions, name);
}

bool IsSuite(const std::string& name) {
  static const char* const kSuites[] = {"OfxPropertySuite",  "OfxImageEffectSuite", "OfxParameterSuite",
                                        "OfxMultiThreadSuite", "OfxMessageSuite",   "OfxMemorySuite",
                                        "OfxInteractSuite",  "OfxProgressSuite",    "OfxTimeLineSuite",
                                        "OfxParametricParameterSuite", nullptr};
  return In(kSuites, name);
}

bool IsParamType(const std::string& name) { return In(kParamTypes, name); }

bool IsMessageType(const std::string& name) {
  static const char* const kMessages[] = {"OfxMessageFatal", "OfxMessageError", "OfxMessageWarning",
                                          "OfxMessageMessage", "OfxMessageLog", "OfxMessageQuestion", nullptr};
  return In(kMessages, name);
}

}  // namespace testofx::reference
