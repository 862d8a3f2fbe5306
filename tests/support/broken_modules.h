// Module files beside a front end that cannot serve it, as an install may leave them:
// missing, not a shared object, cut short, and a shared object without the module's entry
// points. Each case breaks the file at a path, and names what the front end's one line about
// it must hold. Header only, for the tests that run a front end in its host (Linux).
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace testsupport {

struct BrokenModule {
  const char* what;
  std::function<void(const std::filesystem::path& module)> make;
  std::string cause;
};

// name: the module's file name as the front end installs it; original: the module built;
// entryless: a shared object without the module's entry points (the front end's own file).
inline std::vector<BrokenModule> BrokenModules(const std::string& name, const std::filesystem::path& original,
                                               const std::filesystem::path& entryless) {
  return {
      {"missing", [](const std::filesystem::path& m) { std::filesystem::remove(m); }, "not found beside the plug-in"},
      {"not a shared object",
       [](const std::filesystem::path& m) { std::ofstream(m, std::ios::binary | std::ios::trunc) << "not a module"; },
       name},
      // The system's loader maps what the headers of a file cut short promise, past its end:
      // the host died of SIGBUS.
      {"cut short",
       [original](const std::filesystem::path& m) {
         std::ofstream(m, std::ios::binary | std::ios::trunc) << Slurp(original).substr(0, 100000);
       },
       name + ": cannot load module: the file is cut short: its headers promise "},
      {"no entry points",
       [entryless](const std::filesystem::path& m) {
         std::filesystem::copy_file(entryless, m, std::filesystem::copy_options::overwrite_existing);
       },
       "FilterMain"},
  };
}

}  // namespace testsupport
