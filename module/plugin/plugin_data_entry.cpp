/*
 * Builds the module's description and hands its effects to the host's callback one by one,
 * returning the first error code.
 */
#include <new>

#include "module/host/commands.h"
#include "module/plugin/plugin_data.h"

extern "C" SHADOWFX_EXPORT ErrCode PluginDataEntryFunction(void* hostRef,
                                                           RegisterEffectFn registerEffect) {
  // No exception may reach the host; a description that cannot be built is reported.
  try {
    // Local to this call, so the string pointers given to the host dangle once the function
    // returns.
    PluginData data;
    BuildPluginData(&data);
    ErrCode result = kErrNone;
    for (const EffectEntry& e : data.effects) {
      // Tested before the next call, so a later success cannot overwrite a failure.
      if (result != kErrNone) break;
      result = registerEffect(hostRef, e.nameKey.c_str(), e.matchName.c_str(), e.categoryKey.c_str(),
                              e.entryPoint.c_str(), kEffectKind, kRegisterNumber1, kRegisterNumber2,
                              e.options);
    }
    return result;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}
