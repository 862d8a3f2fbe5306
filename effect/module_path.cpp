#include "effect/module_path.h"

#include <filesystem>

namespace shadowfx {

std::string DefaultModulePath(std::string* cause) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    *cause = "cannot find the program's own folder; name the module with --module PATH";
    return {};
  }
  const fs::path folder = program.parent_path();
  for (const fs::path& dir : {folder, folder.parent_path()}) {
    const fs::path candidate = dir / kModuleFileName;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  *cause = "not found in " + folder.string() +
           " or the folder above; name it with --module PATH";
  return {};
}

}  // namespace shadowfx
