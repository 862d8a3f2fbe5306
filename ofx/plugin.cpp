// The two functions an OpenFX host looks up in the binary, and the main entry point that
// sends each action to its handler. No exception reaches the host.
#include <cstring>
#include <new>

#include "ofx/actions.h"
#include "ofx/host_suites.h"

#if defined(_WIN32)
#define SHADOWFX_OFX_EXPORT __declspec(dllexport)
#else
#define SHADOWFX_OFX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using namespace shadowfx_ofx;

void SetHost(OfxHost* host) { Suites().host = host; }

OfxStatus Dispatch(const char* action, const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  auto is = [action](const char* name) { return std::strcmp(action, name) == 0; };
  auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  if (is(ofx::kOfxActionLoad)) return Load();
  // Nothing else is answered without the suites.
  if (Suites().props == nullptr || Suites().effect == nullptr) return ofx::kOfxStatFailed;
  if (is(ofx::kOfxActionUnload)) return Unload();
  if (is(ofx::kOfxActionPurgeCaches)) return PurgeCaches();
  if (is(ofx::kOfxActionDescribe)) return Describe(effect);
  if (is(ofx::kOfxImageEffectActionDescribeInContext)) return DescribeInContext(effect, inArgs);
  if (is(ofx::kOfxActionCreateInstance)) return CreateInstance(effect);
  if (is(ofx::kOfxActionDestroyInstance)) return DestroyInstance(effect);
  if (is(ofx::kOfxImageEffectActionGetClipPreferences)) return ClipPreferences(effect, outArgs);
  if (is(ofx::kOfxImageEffectActionGetRegionOfDefinition)) return RegionOfDefinition(effect, inArgs, outArgs);
  if (is(ofx::kOfxImageEffectActionGetRegionsOfInterest)) return RegionsOfInterest(effect, inArgs, outArgs);
  if (is(ofx::kOfxImageEffectActionIsIdentity)) return IsIdentity(effect, inArgs, outArgs);
  if (is(ofx::kOfxImageEffectActionRender)) return Render(effect, inArgs);
  // Values are read at render time: a change needs nothing here.
  return ofx::kOfxStatReplyDefault;
}

OfxStatus MainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  if (action == nullptr) return ofx::kOfxStatErrUnknown;
  try {
    return Dispatch(action, handle, inArgs, outArgs);
  } catch (const std::bad_alloc&) {
    return ofx::kOfxStatErrMemory;
  } catch (...) {
    return ofx::kOfxStatFailed;
  }
}

OfxPlugin gPlugin = {ofx::kOfxImageEffectPluginApi, ofx::kOfxImageEffectPluginApiVersion, kPluginIdentifier,
                     kVersionMajor, kVersionMinor, SetHost, MainEntry};

}  // namespace

extern "C" {

SHADOWFX_OFX_EXPORT int OfxGetNumberOfPlugins(void) { return 1; }

SHADOWFX_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &gPlugin : nullptr; }

}  // extern "C"
