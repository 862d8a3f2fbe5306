// The frei0r 1.2 entry points: a filter on straight-alpha RGBA frames. Each forwards to
// the instance or the parameter table; none lets an exception reach the host.
// The header declares the functions without C linkage of their own.
extern "C" {
#include <frei0r.h>
}

#include "frei0r/filter_instance.h"
#include "frei0r/host_program.h"
#include "frei0r/parameters.h"
#include "frei0r/shared_module.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using shadowfx_frei0r::FilterInstance;

namespace {

// Kept loaded once used, as the Linux filter is by its link: the process's pool threads run
// the DLL's code for as long as the process lives, and a complaint already made stays made
// when a host unloads the filter and loads it again.
void KeepLoaded() {
#if defined(_WIN32)
  static const bool pinned = [] {
    HMODULE self = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&KeepLoaded), &self) != 0;
  }();
  (void)pinned;
#endif
}

}  // namespace

extern "C" {

int f0r_init() {
  KeepLoaded();
  return 1;
}

void f0r_deinit() { shadowfx_frei0r::ReleaseSharedModule(); }

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  // The name is the file's: hosts find the filter by it (ffmpeg's frei0r=shadowfx, MLT's
  // frei0r.shadowfx) and MLT's lists of parameters go by it.
  info->name = "shadowfx";
  info->author = "shadowfx";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 1;
  info->minor_version = 0;
  info->num_params = shadowfx_frei0r::kParamCount;
  info->explanation = "Drop shadow: the frame over its soft shadow, or the shadow alone";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
  const shadowfx_frei0r::ParamInfo* p = shadowfx_frei0r::InfoOf(index);
  if (info == nullptr || p == nullptr) return;
  info->name = p->name;
  info->type = p->type;
  info->explanation = p->explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // The call comes from the host's own code: it tells which host that is.
  const void* caller = __builtin_return_address(0);
  KeepLoaded();
  try {
    return new FilterInstance(width, height, shadowfx_frei0r::HostProgramAt(caller));
  } catch (...) {
    return nullptr;
  }
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<FilterInstance*>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance != nullptr) static_cast<FilterInstance*>(instance)->SetParam(index, param);
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance != nullptr) static_cast<const FilterInstance*>(instance)->GetParam(index, param);
}

void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe, uint32_t* outframe) {
  if (instance == nullptr) return;
  try {
    static_cast<FilterInstance*>(instance)->Update(inframe, outframe);
  } catch (...) {
    // Out of memory somewhere in a frame: the frame as it came.
    static_cast<FilterInstance*>(instance)->PassThrough(inframe, outframe);
  }
}

}  // extern "C"
