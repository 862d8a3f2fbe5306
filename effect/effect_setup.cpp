#include "effect/effect_setup.h"

#include <cstring>
#include <fstream>

#include "effect/module_path.h"
#include "hostsim/utf8_path.h"

namespace shadowfx {

std::unique_ptr<hostsim::Module> LoadModule(const std::string& path, std::string* line) {
  std::string file = path;
  if (file.empty()) {
    std::string cause;
    file = DefaultModulePath(&cause);
    if (file.empty()) {
      *line = std::string("shadowfx: ") + kModuleFileName + ": " + cause;
      return nullptr;
    }
  }
  // A bare name would send the loader searching the system's library folders.
  const std::string load = hostsim::PathFromUtf8(file).has_parent_path() ? file : "./" + file;
  std::string error;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(load, &error);
  if (!module) {
    if (error.empty()) error = "cannot load";
    // One name in front, as the user gave it; the system's loader repeats it in its cause.
    const std::string named = load + ": ";
    if (error.rfind(named, 0) == 0) error.erase(0, named.size());
    if (const size_t at = error.find(named); at != std::string::npos) error.erase(at, named.size());
    *line = "shadowfx: " + file + ": " + error;
    // The other system's module, by its first bytes; the loaders would only call it invalid.
    std::ifstream in(hostsim::PathFromUtf8(load), std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
#if defined(_WIN32)
    if (in && std::memcmp(magic, "\x7f" "ELF", 4) == 0)
      *line = "shadowfx: " + file + ": is a Linux module; this program loads " + kModuleFileName;
#else
    if (in.gcount() >= 2 && magic[0] == 'M' && magic[1] == 'Z')
      *line = "shadowfx: " + file + ": is a Windows module; this program loads " + kModuleFileName;
#endif
  }
  return module;
}

bool RegisteredName(hostsim::Session& session, std::string* name, std::string* cause) {
  std::vector<hostsim::Registration> registered;
  if (ErrCode err = session.Register(&registered)) {
    *cause = "the module's registration failed with code " + std::to_string(err);
    return false;
  }
  if (registered.empty()) {
    *cause = "the module registers no effect";
    return false;
  }
  const std::string& key = registered.front().nameKey;
  const size_t eq = key.find('=');
  *name = eq == std::string::npos ? key : key.substr(eq + 1);
  return true;
}

bool StartEffect(hostsim::Session& session, std::string* cause) {
  ClearModuleMessage(session.host);
  if (ErrCode err = session.GlobalSetup()) {
    *cause = "global setup failed: " + ModuleMessage(session.host, err);
    return false;
  }
  if (ErrCode err = session.ParamsSetup()) {
    *cause = "parameter setup failed: " + ModuleMessage(session.host, err);
    return false;
  }
  return true;
}

std::string ModuleMessage(const hostsim::Host& host, ErrCode code) {
  if ((host.out.flags & kOutFlagShowMessage) != 0) {
    const std::string text(host.out.message, strnlen(host.out.message, sizeof host.out.message));
    if (!text.empty()) return text;
  }
  return "code " + std::to_string(code);
}

void ClearModuleMessage(hostsim::Host& host) {
  host.out.flags &= ~kOutFlagShowMessage;
  host.out.message[0] = '\0';
}

}  // namespace shadowfx
