// A host world freed on every path out of a scope.
#pragma once

#include "hostsim/host.h"

namespace hostsim {

class WorldGuard {
 public:
  WorldGuard(Host& host, PixelWorld* world) : host_(host), world_(world) {}
  ~WorldGuard() { host_.FreeWorld(world_); }
  WorldGuard(const WorldGuard&) = delete;
  WorldGuard& operator=(const WorldGuard&) = delete;
  PixelWorld* get() const { return world_; }
  // Frees the world held and holds world instead.
  void Reset(PixelWorld* world = nullptr) {
    host_.FreeWorld(world_);
    world_ = world;
  }

 private:
  Host& host_;
  PixelWorld* world_;
};

}  // namespace hostsim
