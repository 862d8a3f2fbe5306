// The module, loaded from the file beside this program and set up once per run through
// hostsim, and the values a GIMP user sets for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "effect/frame_bands.h"
#include "hostsim/host.h"
#include "hostsim/module.h"

namespace shadowfx_gimp {

// What the procedure takes and the dialog remembers: the five controls in their units
// (degrees, pixels, percent; the colour in sRGB), the render quality (1 high, 0 draft) and
// whether the selection casts the shadow (1) rather than the layer (0).
struct Values {
  uint8_t red = 0, green = 0, blue = 0;
  double angle = 0, distance = 0, blur = 0, intensity = 0;
  int32_t quality = 1;
  int32_t useSelection = 0;
  bool operator==(const Values&) const = default;
};

class Effect {
 public:
  Effect();
  ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // Loads the module and runs global and parameter setup; false with *error one line.
  bool Start(std::string* error);

  // The name the module registers (the default text of its keyed name).
  const std::string& displayName() const { return displayName_; }
  // The five controls as the module declared them: Color, Angle, Distance, Blur, Intensity.
  const std::vector<ParamDef>& declarations() const { return host_->params; }
  Values Defaults() const;
  // The values as the module takes them; false with *error naming the control that lies
  // outside its declared range.
  bool ToControls(const Values& v, hostsim::Controls* c, std::string* error) const;

  // The module's message after a failed command, or the code.
  std::string Message(ErrCode code) const;
  void ClearMessage();

  hostsim::Host& host() { return *host_; }
  hostsim::Session& session() { return *session_; }
  // Renders large frames in bands on the idle cores, through sessions of their own.
  shadowfx::FrameBands* bands() { return bands_.get(); }

 private:
  std::unique_ptr<hostsim::Module> module_;
  std::unique_ptr<hostsim::Host> host_;
  std::unique_ptr<hostsim::Session> session_;
  std::unique_ptr<shadowfx::FrameBands> bands_;
  std::string displayName_;
};

// The folder holding this program; empty when the system cannot tell.
std::string ProgramFolder();

}  // namespace shadowfx_gimp
