// One frei0r instance: its own host and effect session on the process's module, the
// frame's layer world kept from frame to frame, and the values the host set. A host calls
// one instance from one thread at a time; different instances may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "effect/frame_bands.h"
#include "effect/frame_step.h"
#include "frei0r/host_program.h"
#include "frei0r/parameters.h"
#include "hostsim/host.h"
#include "hostsim/module.h"

namespace shadowfx_frei0r {

class FilterInstance {
 public:
  // host: the program that made the instance (HostProgramAt).
  FilterInstance(unsigned width, unsigned height, HostProgram host = HostProgram::Other);
  ~FilterInstance();
  FilterInstance(const FilterInstance&) = delete;
  FilterInstance& operator=(const FilterInstance&) = delete;

  bool SetParam(int index, const void* value);
  bool GetParam(int index, void* value) const;

  // The frame with its shadow into out (width × height RGBA pixels, rows packed); the frame
  // unchanged when the effect could not start or this frame's render failed.
  void Update(const uint32_t* in, uint32_t* out);
  // The frame unchanged (in and out may be the same).
  void PassThrough(const uint32_t* in, uint32_t* out) const;

 private:
  bool Start(std::string* line);
  bool Render(const uint8_t* in, uint8_t* out, std::string* line);
  // Says once when the module's frame, capped at its largest, leaves part of this frame
  // without its shadow.
  void CheckCut();

  int32_t width_;
  int32_t height_;
  ParamValues values_;
  bool ready_ = false;
  // What this instance has said once: a parameter's value outside [0, 1] (a bit each), and a
  // frame whose shadow the module's largest frame cuts.
  unsigned saidOutOfRange_ = 0;
  bool saidCut_ = false;
  // The settings the cut was last looked for with.
  std::optional<shadowfx::FrameSettings> cutChecked_;
  // The controls and settings the values give, worked out again only after a change.
  bool settingsStale_ = true;
  shadowfx::FrameSettings settings_;

  std::shared_ptr<const hostsim::Module> module_;
  std::unique_ptr<hostsim::Host> host_;
  std::unique_ptr<hostsim::Session> session_;
  // Each frame cut into bands over the idle cores; the instance's own, as it renders one
  // frame at a time.
  std::unique_ptr<shadowfx::FrameBands> bands_;
  PixelWorld* layerWorld_ = nullptr;
  // A copy of the frame, drawn over its shadow, for a host that renders in place.
  shadowfx::RgbaImage layer_;
};

}  // namespace shadowfx_frei0r
