// Loading a module file and finding its two entry points.
#include "hostsim/module.h"

#include "hostsim/module_file_check.h"
#include "hostsim/utf8_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostsim {
namespace {

void* OpenLibrary(const std::string& path, std::string* cause) {
#if defined(_WIN32)
  // The path is UTF-8; the system takes UTF-16, with backslashes.
  const std::wstring wide = PathFromUtf8(path).make_preferred().wstring();
  // A file the system cannot take is an error code here, never a dialog box in the host.
  DWORD mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &mode);
  HMODULE lib = LoadLibraryW(wide.c_str());
  const DWORD code = GetLastError();
  SetThreadErrorMode(mode, nullptr);
  if (lib == nullptr) *cause = "error " + std::to_string(code);
  return reinterpret_cast<void*>(lib);
#else
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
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

// A name without a folder is the system loader's to search for; a file named by its path is
// checked first, as the loader would map it past its end if it were cut short.
bool NamesAFile(const std::string& path) {
#if defined(_WIN32)
  return path.find_first_of("/\\") != std::string::npos;
#else
  return path.find('/') != std::string::npos;
#endif
}

}  // namespace

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  std::string cause = NamesAFile(path) ? ModuleFileProblem(path) : std::string();
  void* library = cause.empty() ? OpenLibrary(path, &cause) : nullptr;
  if (library == nullptr) {
    if (error != nullptr) *error = path + ": cannot load module: " + cause;
    return nullptr;
  }
  std::unique_ptr<Module> m(new Module());
  m->library_ = library;
  m->path_ = path;
  m->filterMain = reinterpret_cast<FilterMainFn>(FindSymbol(library, "FilterMain"));
  m->pluginDataEntry =
      reinterpret_cast<PluginDataEntryFn>(FindSymbol(library, "PluginDataEntryFunction"));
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
