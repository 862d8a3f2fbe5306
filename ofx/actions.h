// The plug-in's actions, each called by the main entry point with the host's handle and
// argument sets; each returns an OpenFX status and lets no exception out.
#pragma once

#include "ofx/ofx_api.h"

namespace shadowfx_ofx {

// The plug-in's identifier and version.
inline constexpr const char* kPluginIdentifier = "org.shadowfx.DropShadow";
constexpr unsigned kVersionMajor = 1;
constexpr unsigned kVersionMinor = 0;

OfxStatus Load();
OfxStatus Unload();
OfxStatus PurgeCaches();
OfxStatus Describe(OfxImageEffectHandle effect);
OfxStatus DescribeInContext(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);
OfxStatus CreateInstance(OfxImageEffectHandle effect);
OfxStatus DestroyInstance(OfxImageEffectHandle effect);
OfxStatus ClipPreferences(OfxImageEffectHandle effect, OfxPropertySetHandle outArgs);
OfxStatus RegionOfDefinition(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
OfxStatus RegionsOfInterest(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
OfxStatus IsIdentity(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
OfxStatus Render(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);

}  // namespace shadowfx_ofx
