#include "frei0r/host_log.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <string>
#include <vector>
#else
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>
#endif

namespace shadowfx_frei0r {
namespace {

// MLT's mlt_log(service, level, format, ...), and its level for a warning.
using MltLog = void (*)(void*, int, const char*, ...);
constexpr int kMltLogWarning = 24;

#if defined(_WIN32)
// mlt_log from whichever loaded DLL exports it (MLT's library, whatever its file is called),
// or null.
MltLog FindMltLog() {
  HANDLE process = GetCurrentProcess();
  std::vector<HMODULE> modules(256);
  for (int tries = 0; tries < 4; ++tries) {
    DWORD needed = 0;
    if (!K32EnumProcessModules(process, modules.data(), DWORD(modules.size() * sizeof(HMODULE)), &needed))
      return nullptr;
    if (needed <= modules.size() * sizeof(HMODULE)) {
      modules.resize(needed / sizeof(HMODULE));
      for (HMODULE m : modules)
        if (FARPROC f = GetProcAddress(m, "mlt_log")) return reinterpret_cast<MltLog>(reinterpret_cast<void*>(f));
      return nullptr;
    }
    modules.resize(needed / sizeof(HMODULE) + 16);
  }
  return nullptr;
}
#else
// mlt_log where the program or a library loaded for all holds it (melt, and the GUI hosts,
// link MLT's library), else from whichever loaded object exports it (MLT loaded privately by
// a plug-in of another program), or null.
MltLog FindMltLog() {
  if (void* f = dlsym(RTLD_DEFAULT, "mlt_log")) return reinterpret_cast<MltLog>(f);
  // The names first: dlopen inside the walk, which holds the loader's list, could deadlock
  // with another thread loading a library.
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
      },
      &names);
  for (const std::string& name : names) {
    void* object = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (object == nullptr) continue;
    void* f = dlsym(object, "mlt_log");
    // Loaded before and still held by whoever loaded it: the function outlives this handle.
    dlclose(object);
    if (f != nullptr) return reinterpret_cast<MltLog>(f);
  }
  return nullptr;
}
#endif

}  // namespace

void WriteHostLog(const std::string& line) {
#if defined(_WIN32)
  // Seen in a debugger or a debug-output viewer, whatever the host does with its logs.
  const std::string text = line + "\n";
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
  wide.resize(size_t(std::max(n, 0)));
  OutputDebugStringW(wide.c_str());
#endif
  if (MltLog log = FindMltLog()) {
    // The line is text, never a format.
    log(nullptr, kMltLogWarning, "%s\n", line.c_str());
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace shadowfx_frei0r
