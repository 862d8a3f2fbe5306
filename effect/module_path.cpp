#include "effect/module_path.h"

#include <filesystem>
#include <vector>

#include "hostsim/utf8_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace shadowfx {

namespace fs = std::filesystem;
using hostsim::PathFromUtf8;
using hostsim::Utf8Path;

namespace {

#if defined(_WIN32)
// The file of a loaded DLL, or of the program for null; empty when the system cannot say.
fs::path ModuleFile(HMODULE module) {
  // Long paths may pass MAX_PATH; the name is cut, not refused, when the buffer is short.
  for (DWORD size = MAX_PATH; size <= 1u << 16; size *= 2) {
    std::wstring name(size, L'\0');
    const DWORD n = GetModuleFileNameW(module, name.data(), size);
    if (n == 0) return {};
    if (n < size) return fs::path(name.substr(0, n));
  }
  return {};
}
#endif

// The file of the running program, or empty.
fs::path ProgramFile() {
#if defined(_WIN32)
  return ModuleFile(nullptr);
#else
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : program;
#endif
}

// The file of the loaded shared object or DLL that holds address, as it was loaded (a
// symbolic link stays one), or empty.
fs::path FileHolding(const void* address) {
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return {};
  return ModuleFile(module);
#else
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return {};
  return fs::path(info.dli_fname);
#endif
}

}  // namespace

std::vector<std::string> ModuleCandidates(const std::string& programPath) {
  const fs::path folder = PathFromUtf8(programPath).parent_path();
  const fs::path prefix = folder.parent_path();
  return {Utf8Path(folder / kModuleFileName), Utf8Path(prefix / kModuleFileName),
          Utf8Path(prefix / kInstalledModuleFolder / kModuleFileName)};
}

std::string FindModuleFor(const std::string& programPath, std::string* cause) {
  std::error_code ec;
  for (const std::string& candidate : ModuleCandidates(programPath))
    if (fs::is_regular_file(PathFromUtf8(candidate), ec)) return candidate;
  const fs::path folder = PathFromUtf8(programPath).parent_path();
  *cause = "not found in " + Utf8Path(folder) + ", the folder above or " +
           Utf8Path(folder.parent_path() / kInstalledModuleFolder) + "; name it with --module PATH";
  return {};
}

std::string DefaultModulePath(std::string* cause) {
  const fs::path program = ProgramFile();
  if (program.empty()) {
    *cause = "cannot find the program's own folder; name the module with --module PATH";
    return {};
  }
  return FindModuleFor(Utf8Path(program), cause);
}

std::string ModulePathBeside(const void* address, std::string* cause, const char* fileName, const char* alsoIn) {
  const fs::path file = FileHolding(address);
  if (file.empty()) {
    *cause = "cannot find the plug-in's own file";
    return {};
  }
  std::error_code ec;
  const fs::path self = fs::absolute(file, ec);
  std::vector<fs::path> folders{self.parent_path()};
  const fs::path real = fs::canonical(self, ec);
  if (!ec && real.parent_path() != folders.front()) folders.push_back(real.parent_path());
  if (alsoIn != nullptr) folders.push_back((folders.front() / PathFromUtf8(alsoIn)).lexically_normal());
  for (const fs::path& dir : folders) {
    const fs::path candidate = dir / fileName;
    if (fs::is_regular_file(candidate, ec)) return Utf8Path(candidate);
  }
  *cause = "not found beside the plug-in, in " + Utf8Path(folders.front());
  for (size_t i = 1; i < folders.size(); ++i)
    *cause += (i + 1 == folders.size() ? " or " : ", ") + Utf8Path(folders[i]);
  return {};
}

}  // namespace shadowfx
