/*
 * Finds the preview's shared object on disk, loads it and passes it the command line unchanged;
 * the entry point's return value becomes this function's own, and failures go to stderr.
 */
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "effect/module_path.h"

namespace shadowfx {

int RunPreviewProgram(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The link names the running executable itself, so the search depends neither on the working
  // directory nor on argv[0].
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  std::string path;
  if (!ec) {
    // Where the module would be: beside the program, one folder up, or the installed layout.
    for (std::string candidate : ModuleCandidates(program.string())) {
      candidate = (fs::path(candidate).parent_path() / kPreviewFileName).string();
      if (fs::is_regular_file(candidate, ec)) {
        path = candidate;
        break;
      }
    }
  }
  // Also empty when the link could not be read.
  if (path.empty()) {
    std::fprintf(stderr, "shadowfx: %s: not found beside the program, the folder above or in %s\n",
                 kPreviewFileName, (program.parent_path().parent_path() / kInstalledModuleFolder).c_str());
    return kExitFailed;
  }
  // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  using Entry = int (*)(int, char**);
  Entry entry = library != nullptr ? reinterpret_cast<Entry>(dlsym(library, "ShadowfxPreviewMain")) : nullptr;
  if (entry == nullptr) {
    const char* error = dlerror();
    std::fprintf(stderr, "shadowfx: %s: cannot load: %s\n", path.c_str(), error != nullptr ? error : "no entry point");
    return kExitFailed;
  }
  return entry(argc, argv);
}

}  // namespace shadowfx
