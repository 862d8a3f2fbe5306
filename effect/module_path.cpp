#include "effect/module_path.h"

#include <filesystem>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace shadowfx {

namespace fs = std::filesystem;

std::vector<std::string> ModuleCandidates(const std::string& programPath) {
  const fs::path folder = fs::path(programPath).parent_path();
  const fs::path prefix = folder.parent_path();
  return {(folder / kModuleFileName).string(), (prefix / kModuleFileName).string(),
          (prefix / kInstalledModuleFolder / kModuleFileName).string()};
}

std::string FindModuleFor(const std::string& programPath, std::string* cause) {
  std::error_code ec;
  for (const std::string& candidate : ModuleCandidates(programPath))
    if (fs::is_regular_file(candidate, ec)) return candidate;
  const fs::path folder = fs::path(programPath).parent_path();
  *cause = "not found in " + folder.string() + ", the folder above or " +
           (folder.parent_path() / kInstalledModuleFolder).string() + "; name it with --module PATH";
  return {};
}

std::string DefaultModulePath(std::string* cause) {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    *cause = "cannot find the program's own folder; name the module with --module PATH";
    return {};
  }
  return FindModuleFor(program.string(), cause);
}

std::string ModulePathBeside(const void* address, std::string* cause, const char* fileName) {
  namespace fs = std::filesystem;
#if defined(_WIN32)
  (void)address;
  (void)fileName;
  *cause = "cannot find the plug-in's own folder";
  return {};
#else
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    *cause = "cannot find the plug-in's own file";
    return {};
  }
  std::error_code ec;
  const fs::path self = fs::absolute(info.dli_fname, ec);
  std::vector<fs::path> folders{self.parent_path()};
  const fs::path real = fs::canonical(self, ec);
  if (!ec && real.parent_path() != folders.front()) folders.push_back(real.parent_path());
  for (const fs::path& dir : folders) {
    const fs::path candidate = dir / fileName;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  *cause = "not found beside the plug-in, in " + folders.front().string();
  return {};
#endif
}

}  // namespace shadowfx
