#include "frei0r/host_log.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <string>
#include <vector>
#endif

namespace shadowfx_frei0r {
namespace {

#if defined(_WIN32)
// MLT's mlt_log(service, level, format, ...), and its level for a warning.
using MltLog = void (*)(void*, int, const char*, ...);
constexpr int kMltLogWarning = 24;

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
  if (MltLog log = FindMltLog()) {
    // The line is text, never a format.
    log(nullptr, kMltLogWarning, "%s\n", line.c_str());
    return;
  }
#endif
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace shadowfx_frei0r
