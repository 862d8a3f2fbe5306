// The built frei0r filter, loaded by the test as a host loads it: from a folder of the
// test's own with the module file beside it, its entry points looked up by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

extern "C" {
#include <frei0r.h>
}

namespace testfrei0r {

using shadowfx_test::TempFolder;

// Puts the filter and (when asked) the module into folder, side by side.
inline void PlaceFilter(const std::filesystem::path& folder, bool withModule = true) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(SHADOWFX_FREI0R_PATH, folder / "shadowfx.so");
  if (withModule) std::filesystem::copy_file(SHADOWFX_MODULE_PATH, folder / "LMX_Drop_Shadow.so");
}

// As the install places them: the filter and the module in a folder of their own, and in the
// hosts' frei0r folder a link to the filter alone, since hosts load every shared object there.
inline void InstallFilter(const std::filesystem::path& plugins, const std::filesystem::path& files) {
  PlaceFilter(files);
  std::filesystem::create_directories(plugins);
  std::filesystem::create_symlink(files / "shadowfx.so", plugins / "shadowfx.so");
}

struct Filter {
  void* library = nullptr;
  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
  void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

  ~Filter() {
    if (library != nullptr) dlclose(library);
  }

  // The filter file at path; false with *error set.
  bool Load(const std::string& path, std::string* error) {
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      *error = dlerror();
      return false;
    }
    return Find("f0r_init", &init) && Find("f0r_deinit", &deinit) && Find("f0r_get_plugin_info", &pluginInfo) &&
           Find("f0r_get_param_info", &paramInfo) && Find("f0r_construct", &construct) &&
           Find("f0r_destruct", &destruct) && Find("f0r_set_param_value", &setParam) &&
           Find("f0r_get_param_value", &getParam) && Find("f0r_update", &update);
  }

  double GetDouble(f0r_instance_t instance, int index) const {
    double v = -7;
    getParam(instance, &v, index);
    return v;
  }
  void SetDouble(f0r_instance_t instance, int index, double v) const { setParam(instance, &v, index); }

 private:
  template <typename Fn>
  bool Find(const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(dlsym(library, name));
    return *fn != nullptr;
  }
};

}  // namespace testfrei0r
