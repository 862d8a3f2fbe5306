#include "ofx/effect_slots.h"

#include <algorithm>

#include "effect/controls.h"
#include "effect/effect_setup.h"
#include "effect/module_path.h"

namespace shadowfx_ofx {
namespace {

// Any address inside the plug-in's own file: the module lies beside it.
void Anchor() {}

}  // namespace

PixelWorld* EffectSlot::World(PixelWorld** kept, PixelWorld* view, int32_t width, int32_t height) {
  int32_t w = width, h = height;
  if (*kept != nullptr && ((*kept)->width < width || (*kept)->height < height)) {
    w = std::max(width, (*kept)->width);
    h = std::max(height, (*kept)->height);
    host.FreeWorld(*kept);
    *kept = nullptr;
  }
  // Every pixel is written before it is read: the layer is filled whole, the module clears
  // its output first.
  // Given back at once when freed: the process may be ending, its threads' caches gone.
  if (*kept == nullptr) *kept = host.MakeWorld(w, h, false, 0, false, false, false);
  if (*kept == nullptr) return nullptr;
  *view = **kept;
  view->width = width;
  view->height = height;
  view->extent = {0, 0, width, height};
  return view;
}

EffectSlot::~EffectSlot() {
  host.Activate();
  host.FreeWorld(layer);
  host.FreeWorld(output);
  session.reset();  // sets the effect down before its host goes
}

EffectSlots& Slots() {
  static EffectSlots slots;
  return slots;
}

const std::string& EffectSlots::ModulePath() const {
  static const std::string none;
  return module_ ? module_->path() : none;
}

bool EffectSlots::Load(std::string* line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (module_) return true;
  std::string cause;
  const std::string path = shadowfx::ModulePathBeside(reinterpret_cast<const void*>(&Anchor), &cause);
  if (path.empty()) {
    *line = std::string("shadowfx: ") + shadowfx::kModuleFileName + ": " + cause;
    return false;
  }
  module_ = shadowfx::LoadModule(path, line);
  if (!module_) return false;
  std::unique_ptr<EffectSlot> first = Start(&cause);
  if (!first) {
    *line = "shadowfx: " + path + ": " + cause;
    module_.reset();
    return false;
  }
  declared_ = first->host.params;
  defaults_ = first->session->DeclaredDefaults();
  free_.push_back(std::move(first));
  return true;
}

void EffectSlots::Unload() {
  std::lock_guard<std::mutex> hold(lock_);
  free_.clear();
  module_.reset();
  declared_.clear();
}

void EffectSlots::Purge() {
  std::vector<std::unique_ptr<EffectSlot>> ending;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending.swap(free_);
  }
}

std::unique_ptr<EffectSlot> EffectSlots::Start(std::string* cause) {
  auto slot = std::make_unique<EffectSlot>();
  // A host that renders for a user: no poisoning of new memory; its services on the
  // calling thread, which is the host's; and the memory it keeps kept with the session, so
  // that nothing of the plug-in's stays on the host's threads (which outlive it) and a purge
  // of caches gives it back.
  slot->host.poisonNewMemory = false;
  slot->host.serviceThreads = 1;
  slot->host.hugePageHandles = false;
  slot->host.keepsOwnBlocks = true;
  slot->session = std::make_unique<hostsim::Session>(slot->host, *module_);
  if (!shadowfx::StartEffect(*slot->session, cause)) return nullptr;
  if (!shadowfx::CheckDeclarations(slot->host.params, cause)) {
    *cause = "the module " + *cause;
    return nullptr;
  }
  return slot;
}

std::unique_ptr<EffectSlot> EffectSlots::Take(std::string* cause) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!module_) {
      *cause = "the module is not loaded";
      return nullptr;
    }
    if (!free_.empty()) {
      std::unique_ptr<EffectSlot> slot = std::move(free_.back());
      free_.pop_back();
      slot->host.Activate();
      return slot;
    }
  }
  // Started outside the lock: the module stays loaded while a render runs.
  std::unique_ptr<EffectSlot> slot = Start(cause);
  if (slot) slot->host.Activate();
  return slot;
}

void EffectSlots::Give(std::unique_ptr<EffectSlot> slot) {
  if (!slot) return;
  slot->host.ClearFaults();
  slot->host.progressObserver = nullptr;
  slot->host.progressUser = nullptr;
  slot->host.ForgetLogs();
  std::lock_guard<std::mutex> hold(lock_);
  free_.push_back(std::move(slot));
}

}  // namespace shadowfx_ofx
