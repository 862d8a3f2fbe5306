#include "gimp/effect.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace shadowfx_gimp {
namespace {

constexpr int32_t kControlTypes[5] = {kParamColor, kParamAngle, kParamSlider, kParamSlider,
                                      kParamSlider};

bool ToFixed(double value, Fixed* fixed) {
  const double scaled = std::round(value * 65536.0);
  if (!(scaled >= double(INT32_MIN) && scaled <= double(INT32_MAX))) return false;
  *fixed = Fixed(scaled);
  return true;
}

std::string Units(Fixed value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value / 65536.0);
  return text;
}

}  // namespace

Effect::Effect() = default;
Effect::~Effect() {
  session_.reset();  // sets the module down before the host and the library go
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
  const std::string path = folder + "/" + kModuleFileName;
  std::string cause;
  module_ = hostsim::Module::Load(path, &cause);
  if (!module_) {
    *error = cause.empty() ? "cannot load the effect module " + path : cause;
    return false;
  }
  host_ = std::make_unique<hostsim::Host>();
  session_ = std::make_unique<hostsim::Session>(*host_, *module_);

  std::vector<hostsim::Registration> registered;
  if (ErrCode err = session_->Register(&registered)) {
    *error = "the module's registration failed with code " + std::to_string(err);
    return false;
  }
  if (registered.empty()) {
    *error = "the module registers no effect";
    return false;
  }
  const std::string& key = registered.front().nameKey;
  const size_t eq = key.find('=');
  displayName_ = eq == std::string::npos ? key : key.substr(eq + 1);

  ClearMessage();
  if (ErrCode err = session_->GlobalSetup()) {
    *error = "the module's global setup failed: " + Message(err);
    return false;
  }
  if (ErrCode err = session_->ParamsSetup()) {
    *error = "the module's parameter setup failed: " + Message(err);
    return false;
  }
  const std::vector<ParamDef>& declared = host_->params;
  bool shaped = declared.size() == 5;
  for (size_t i = 0; shaped && i < 5; ++i) shaped = declared[i].type == kControlTypes[i];
  if (!shaped) {
    *error = "the module declares controls this plug-in does not know";
    return false;
  }
  return true;
}

Values Effect::Defaults() const {
  const hostsim::Controls c = session_->DeclaredDefaults();
  Values v;
  v.red = c.color.red;
  v.green = c.color.green;
  v.blue = c.color.blue;
  v.angle = c.angle / 65536.0;
  v.distance = c.distance / 65536.0;
  v.blur = c.blur / 65536.0;
  v.intensity = c.intensity / 65536.0;
  v.quality = 1;
  return v;
}

bool Effect::ToControls(const Values& v, hostsim::Controls* c, std::string* error) const {
  const std::vector<ParamDef>& declared = host_->params;
  hostsim::Controls out;
  out.color = Pixel8{255, v.red, v.green, v.blue};
  const double units[4] = {v.angle, v.distance, v.blur, v.intensity};
  Fixed* fixed[4] = {&out.angle, &out.distance, &out.blur, &out.intensity};
  for (size_t i = 0; i < 4; ++i) {
    const ParamDef& def = declared[i + 1];
    const std::string name(def.name, strnlen(def.name, sizeof def.name));
    if (!ToFixed(units[i], fixed[i])) {
      *error = name + " " + std::to_string(units[i]) + " is too large";
      return false;
    }
    if (def.type == kParamSlider &&
        (*fixed[i] < def.u.slider.validMin || *fixed[i] > def.u.slider.validMax)) {
      *error = name + " " + Units(*fixed[i]) + " is outside the range " +
               Units(def.u.slider.validMin) + " to " + Units(def.u.slider.validMax);
      return false;
    }
  }
  *c = out;
  return true;
}

std::string Effect::Message(ErrCode code) const {
  if ((host_->out.flags & kOutFlagShowMessage) != 0) {
    const std::string text(host_->out.message, strnlen(host_->out.message, kMessageBytes));
    if (!text.empty()) return text;
  }
  return "code " + std::to_string(code);
}

void Effect::ClearMessage() {
  host_->out.flags &= ~kOutFlagShowMessage;
  host_->out.message[0] = '\0';
}

}  // namespace shadowfx_gimp
