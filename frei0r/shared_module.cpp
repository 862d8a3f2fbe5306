#include "frei0r/shared_module.h"

#include <mutex>
#include <set>

#include "effect/effect_setup.h"
#include "effect/module_path.h"
#include "frei0r/host_log.h"

namespace shadowfx_frei0r {
namespace {

std::mutex gLock;
std::shared_ptr<const hostsim::Module> gModule;
bool gTried = false;
std::set<std::string> gReported;

// Any address inside this shared object: the module belongs in the same folder.
void Anchor() {}

#if defined(_WIN32)
// MLT loads every DLL in lib\frei0r-1 and nothing links there: the Windows package keeps the
// module in lib\shadowfx, beside the filter's folder.
constexpr const char* kModuleFolder = "../shadowfx";
#else
// A link in the hosts' frei0r folder points into the module's folder.
constexpr const char* kModuleFolder = nullptr;
#endif

}  // namespace

std::shared_ptr<const hostsim::Module> SharedModule() {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (gModule || gTried) return gModule;
    gTried = true;
    std::string cause;
    const std::string path = shadowfx::ModulePathBeside(reinterpret_cast<const void*>(&Anchor), &cause,
                                                           shadowfx::kModuleFileName, kModuleFolder);
    if (path.empty()) {
      line = std::string("shadowfx: ") + shadowfx::kModuleFileName + ": " + cause +
             "; frames pass through unchanged";
    } else {
      std::unique_ptr<hostsim::Module> module = shadowfx::LoadModule(path, &line);
      if (module) return gModule = std::move(module);
      line += "; frames pass through unchanged";
    }
  }
  ReportOnce(line);
  return nullptr;
}

void ReleaseSharedModule() {
  std::lock_guard<std::mutex> lock(gLock);
  gModule.reset();
  gTried = false;
}

void ReportOnce(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!gReported.insert(line).second) return;
  }
  WriteHostLog(line);
}

}  // namespace shadowfx_frei0r
