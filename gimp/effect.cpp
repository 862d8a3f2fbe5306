#include "gimp/effect.h"

#include <filesystem>
#include <thread>

#include "effect/controls.h"
#include "effect/effect_setup.h"
#include "effect/module_path.h"

namespace shadowfx_gimp {

Effect::Effect() = default;
Effect::~Effect() {
  // The bands' sessions and then the caller's are set down before the host and the
  // library go; a failed setdown at the end of a run changes nothing the user sees.
  std::string unused;
  if (bands_) (void)bands_->Stop(&unused);
  bands_.reset();
  session_.reset();
}

std::string ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

bool Effect::Start(std::string* error) {
  const std::string folder = ProgramFolder();
  if (folder.empty()) {
    *error = "cannot find the plug-in's own folder, where the module file belongs";
    return false;
  }
  // The module file is installed in the plug-in's own folder.
  const std::string path = folder + "/" + shadowfx::kModuleFileName;
  std::string cause;
  module_ = hostsim::Module::Load(path, &cause);
  if (!module_) {
    *error = cause.empty() ? "cannot load the effect module " + path : cause;
    return false;
  }
  host_ = std::make_unique<hostsim::Host>();
  // Colouring every pixel is the render's largest share; its rows spread over the cores.
  host_->serviceThreads = int(std::max(1u, std::thread::hardware_concurrency()));
  host_->poisonNewMemory = false;
  session_ = std::make_unique<hostsim::Session>(*host_, *module_);
  if (!shadowfx::RegisteredName(*session_, &displayName_, error)) return false;
  if (!shadowfx::StartEffect(*session_, &cause)) {
    *error = "the module's " + cause;
    return false;
  }
  if (!shadowfx::CheckDeclarations(host_->params, &cause)) {
    *error = "the module declares controls this plug-in does not know";
    return false;
  }
  bands_ = std::make_unique<shadowfx::FrameBands>(*module_);
  return true;
}

Values Effect::Defaults() const {
  const shadowfx::ControlValues c = shadowfx::ValuesFromControls(session_->DeclaredDefaults());
  Values v;
  v.red = c.color[0];
  v.green = c.color[1];
  v.blue = c.color[2];
  v.angle = c.angle;
  v.distance = c.distance;
  v.blur = c.blur;
  v.intensity = c.intensity;
  v.quality = 1;
  return v;
}

bool Effect::ToControls(const Values& v, hostsim::Controls* c, std::string* error) const {
  const shadowfx::ControlValues values{{v.red, v.green, v.blue}, v.angle, v.distance, v.blur, v.intensity};
  return shadowfx::ControlsFromValues(values, host_->params, c, error);
}

std::string Effect::Message(ErrCode code) const { return shadowfx::ModuleMessage(*host_, code); }

void Effect::ClearMessage() { shadowfx::ClearModuleMessage(*host_); }

}  // namespace shadowfx_gimp
