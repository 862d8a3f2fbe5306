// The module file beside the plug-in, loaded once for the process, and the effect sessions
// that renders take: each render (or each tile of one) takes a session of its own from
// the free ones, or starts a new one, and gives it back when done, so that no session
// serves two renders at once. Sessions live until the host purges caches or unloads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/module.h"

namespace shadowfx_ofx {

// One effect session on a host of its own, set up, with the worlds it renders with.
struct EffectSlot {
  hostsim::Host host;
  std::unique_ptr<hostsim::Session> session;
  PixelWorld* layer = nullptr;
  PixelWorld* output = nullptr;
  PixelWorld layerView{}, outputView{};
  // A world of this size on the slot's host: *view, the top-left of the kept world, which
  // grows when it is smaller (a render's tiles differ in size by a pixel or more, and a
  // world made anew for each maps and faults in its memory again).
  PixelWorld* World(PixelWorld** kept, PixelWorld* view, int32_t width, int32_t height);
  ~EffectSlot();
};

class EffectSlots {
 public:
  // Loads the module beside the plug-in's file and starts one session, whose declarations
  // the plug-in describes itself with. False with *line naming the file and the cause.
  bool Load(std::string* line);
  void Unload();
  bool Loaded() const { return module_ != nullptr; }
  // Ends the free sessions and gives back their worlds (the host's purge of caches); renders
  // under way keep theirs, and later ones start sessions anew.
  void Purge();

  // The controls the module declared, and its defaults.
  const std::vector<ParamDef>& Declared() const { return declared_; }
  const hostsim::Controls& Defaults() const { return defaults_; }
  const std::string& ModulePath() const;

  // A free session, or a new one; null with *cause set when none can be started.
  std::unique_ptr<EffectSlot> Take(std::string* cause);
  void Give(std::unique_ptr<EffectSlot> slot);

 private:
  std::unique_ptr<EffectSlot> Start(std::string* cause);
  std::mutex lock_;
  std::unique_ptr<hostsim::Module> module_;
  std::vector<std::unique_ptr<EffectSlot>> free_;
  std::vector<ParamDef> declared_;
  hostsim::Controls defaults_;
};

// The process's.
EffectSlots& Slots();

}  // namespace shadowfx_ofx
