// Loading a module file and finding its two entry points.
#include "hostsim/module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostsim {
namespace {

void* OpenLibrary(const std::string& path, std::string* cause) {
#if defined(_WIN32)
  HMODULE lib = LoadLibraryA(path.c_str());
  if (lib == nullptr) *cause = "error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(lib);
#else
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of at the
  // first call into the module. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    // dlerror clears its message once read, so it is called a single time and the result kept.
    const char* e = dlerror();
    *cause = e != nullptr ? e : "unknown error";
  }
  return lib;
#endif
}

void* FindSymbol(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

void CloseLibrary(void* library) {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

}  // namespace

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  std::string cause;
  void* library = OpenLibrary(path, &cause);
  if (library == nullptr) {
    if (error != nullptr) *error = path + ": cannot load module: " + cause;
    return nullptr;
  }
  // From here the Module owns the library, so each early return below closes it through the
  // destructor.
  std::unique_ptr<Module> m(new Module());
  m->library_ = library;
  m->path_ = path;
  m->filterMain = reinterpret_cast<FilterMainFn>(FindSymbol(library, "FilterMain"));
  m->pluginDataEntry =
      reinterpret_cast<PluginDataEntryFn>(FindSymbol(library, "PluginDataEntryFunction"));
  // When both entry points are absent, only FilterMain is named.
  const char* missing = m->filterMain == nullptr        ? "FilterMain"
                        : m->pluginDataEntry == nullptr ? "PluginDataEntryFunction"
                                                        : nullptr;
  if (missing != nullptr) {
    if (error != nullptr) *error = path + ": no entry point " + missing;
    return nullptr;  // closes the library
  }
  if (error != nullptr) error->clear();
  return m;
}

// library_ stays null, so the destructor has nothing to close.
std::unique_ptr<Module> Module::Linked(FilterMainFn filterMain, PluginDataEntryFn entry) {
  std::unique_ptr<Module> m(new Module());
  m->filterMain = filterMain;
  m->pluginDataEntry = entry;
  m->path_ = "(linked)";
  return m;
}

// Both entry pointers lead into the library and are dead after this. A Session still set up calls
// filterMain from its destructor, so it must go before its Module.
Module::~Module() {
  if (library_ != nullptr) CloseLibrary(library_);
}

}  // namespace hostsim
