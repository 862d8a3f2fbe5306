#include "effect/module_path.h"

#include <filesystem>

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

}  // namespace shadowfx
