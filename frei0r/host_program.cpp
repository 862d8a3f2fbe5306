#include "frei0r/host_program.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include <cwctype>
#include <string>
#else
#include <dlfcn.h>
#endif

namespace shadowfx_frei0r {

#if defined(_WIN32)

HostProgram HostProgramAt(const void* returnAddress) {
  HMODULE caller = nullptr;
  if (returnAddress == nullptr ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(returnAddress), &caller))
    return HostProgram::Other;
  // libavfilter's DLL, whatever its number (avfilter-8.dll, ...), exports its own symbol.
  if (GetProcAddress(caller, "avfilter_version") != nullptr) return HostProgram::Libavfilter;
  // A program with libavfilter built in exports nothing: the static builds of ffmpeg's own
  // programs, known by their names.
  if (caller != GetModuleHandleW(nullptr)) return HostProgram::Other;
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(caller, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return HostProgram::Other;
  std::wstring name(path, n);
  name.erase(0, name.find_last_of(L"\\/") + 1);
  for (wchar_t& c : name) c = wchar_t(std::towlower(c));
  return name == L"ffmpeg.exe" || name == L"ffplay.exe" ? HostProgram::Libavfilter : HostProgram::Other;
}

#else

HostProgram HostProgramAt(const void* returnAddress) {
  Dl_info caller;
  if (returnAddress == nullptr || dladdr(returnAddress, &caller) == 0 || caller.dli_fname == nullptr)
    return HostProgram::Other;
  const char* slash = std::strrchr(caller.dli_fname, '/');
  const char* name = slash != nullptr ? slash + 1 : caller.dli_fname;
  if (std::strncmp(name, "libavfilter.", 12) == 0) return HostProgram::Libavfilter;
  // Linked into the program: the object defines libavfilter's own symbol (found in that
  // object, not in a library it merely depends on).
  void* object = dlopen(caller.dli_fname[0] != '\0' ? caller.dli_fname : nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (object == nullptr) return HostProgram::Other;
  void* symbol = dlsym(object, "avfilter_version");
  Dl_info defined;
  const bool own = symbol != nullptr && dladdr(symbol, &defined) != 0 && defined.dli_fbase == caller.dli_fbase;
  dlclose(object);
  return own ? HostProgram::Libavfilter : HostProgram::Other;
}

#endif

}  // namespace shadowfx_frei0r
