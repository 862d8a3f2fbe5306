#include "gegl/shared_effect.h"

#include <glib.h>

#include <mutex>
#include <set>

#include "effect/controls.h"
#include "effect/effect_setup.h"
#include "effect/module_path.h"

namespace shadowfx_gegl {
namespace {

std::mutex gLock;
SharedEffect* gEffect = nullptr;  // under gLock; never deleted (see Get)
bool gTried = false;
std::string gCause;
std::set<std::string> gReported;

// Any address inside this shared object: the module belongs in the same folder.
void Anchor() {}

}  // namespace

Worker::Worker(const hostsim::Module& module) : session(host, module) {
  // A host that renders for a user: no poisoning of new memory; GEGL's threads are the
  // ones that share the work, so the services stay on the thread that calls them, and the
  // blur's buffers of a small render keep to small pages.
  host.poisonNewMemory = false;
  host.serviceThreads = 1;
  host.hugePageHandles = false;
}

SharedEffect* SharedEffect::Get(std::string* cause) {
  std::lock_guard<std::mutex> lock(gLock);
  if (!gTried) {
    // Out of memory here throws before the try counts, and the next call tries again.
    std::unique_ptr<SharedEffect> effect(new SharedEffect);
    std::string why;
    const bool started = effect->Start(&why);
    gTried = true;
    if (started) {
      gEffect = effect.release();
    } else {
      gCause = std::move(why);
    }
  }
  if (gEffect == nullptr && cause != nullptr) *cause = gCause;
  return gEffect;
}

bool SharedEffect::Start(std::string* cause) {
  std::string where;
  const std::string path = shadowfx::ModulePathBeside(reinterpret_cast<const void*>(&Anchor), &where, kModuleFileName);
  if (path.empty()) {
    *cause = std::string("shadowfx: ") + kModuleFileName + ": " + where;
    return false;
  }
  module_ = shadowfx::LoadModule(path, cause);
  if (!module_) return false;
  const std::string named = "shadowfx: " + path + ": ";
  auto worker = std::make_unique<Worker>(*module_);
  std::string why;
  if (!shadowfx::RegisteredName(worker->session, &name_, &why) || !shadowfx::StartEffect(worker->session, &why)) {
    *cause = named + why;
    return false;
  }
  if (!shadowfx::CheckDeclarations(worker->host.params, &why)) {
    *cause = named + "the module " + why;
    return false;
  }
  declarations_ = worker->host.params;
  idle_.push_back(std::move(worker));
  return true;
}

std::unique_ptr<Worker> SharedEffect::Take(std::string* cause) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!idle_.empty()) {
      std::unique_ptr<Worker> worker = std::move(idle_.back());
      idle_.pop_back();
      worker->host.Activate();
      return worker;
    }
  }
  auto worker = std::make_unique<Worker>(*module_);
  std::string why;
  if (!shadowfx::StartEffect(worker->session, &why)) {
    *cause = "shadowfx: " + path() + ": " + why;
    return nullptr;
  }
  return worker;
}

void SharedEffect::Give(std::unique_ptr<Worker> worker) noexcept {
  worker->host.ForgetLogs();
  std::lock_guard<std::mutex> lock(gLock);
  try {
    idle_.push_back(std::move(worker));
  } catch (...) {
    // Out of memory: the session ends here instead.
  }
}

void ReportOnce(const char* line) noexcept {
  bool fresh = true;
  try {
    std::lock_guard<std::mutex> lock(gLock);
    fresh = gReported.insert(line).second;
  } catch (...) {
    // Out of memory: the line may be said again.
  }
  // In GEGL's own domain, which GIMP shows its users as a message of GEGL's.
  if (fresh) g_log("GEGL", G_LOG_LEVEL_WARNING, "%s", line);
}

void ReportOnce(const std::string& line) noexcept { ReportOnce(line.c_str()); }

}  // namespace shadowfx_gegl
