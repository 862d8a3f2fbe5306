/*
 * Loads the module into a simulated host, takes it through registration and then setup, and copies
 * out what it declared.
 */
#include "declared_effect.h"

#include <cstring>

namespace gimp_test {

bool ReadDeclaredEffect(DeclaredEffect* out, std::string* error) {
  auto module = hostsim::Module::Load(SHADOWFX_MODULE_PATH, error);
  if (!module) return false;
  hostsim::Host host;
  hostsim::Session session(host, *module);
  std::vector<hostsim::Registration> registered;
  if (session.Register(&registered) != 0 || registered.size() != 1) {
    *error = "the module does not register one effect";
    return false;
  }
  if (session.GlobalSetup() != 0 || session.ParamsSetup() != 0) {
    *error = "the module's setup failed";
    return false;
  }
  const std::string& key = registered[0].nameKey;
  // Without an '=', npos + 1 wraps to 0 and the whole key becomes the name.
  out->name = key.substr(key.find('=') + 1);
  out->controls.clear();
  // The length is bounded by the array, since a name that fills it has no terminating zero.
  for (const ParamDef& def : host.params)
    out->controls.emplace_back(def.name, strnlen(def.name, sizeof def.name));
  out->defaults = session.DeclaredDefaults();
  return true;
}

}  // namespace gimp_test
