/*
 * Brings a module up step by step: load, registration, effect start, declaration check, about
 * text. The first step that fails ends the run with one line that names the module's path. The
 * session is built from the host and module in the same Described, and the text functions then
 * work on the strings collected there.
 */
#include "cli/module_description.h"

#include <cctype>
#include <ctime>

#include "effect/controls.h"
#include "effect/effect_setup.h"

namespace shadowfx {
namespace {

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts years from 1900, so 2024 is stored as 124.
  return local.tm_year + 1900;
}

}  // namespace

bool Describe(const std::string& modulePath, Described* d, std::string* line) {
  d->module = LoadModule(modulePath, line);
  if (!d->module) return false;
  const std::string& path = d->module->path();
  d->session = std::make_unique<hostsim::Session>(d->host, *d->module);
  if (ErrCode err = d->session->Register(&d->registrations)) {
    *line = "shadowfx: " + path + ": registration failed: code " + std::to_string(err);
    return false;
  }
  std::string cause;
  if (!StartEffect(*d->session, &cause) || !CheckDeclarations(d->host.params, &cause)) {
    *line = "shadowfx: " + path + ": " + cause;
    return false;
  }
  if (ErrCode err = d->session->About(&d->about)) {
    *line = "shadowfx: " + path + ": about failed: " + ModuleMessage(d->host, err);
    return false;
  }
  return true;
}

std::string ShownText(const std::string& keyed) {
  const size_t eq = keyed.find('=');
  return eq == std::string::npos ? keyed : keyed.substr(eq + 1);
}

std::string AboutShown(const Described& d) { return hostsim::Host::ShowText(d.about, CurrentYear()); }

std::string VersionInAbout(const std::string& about) {
  // A 'v' counts when a digit follows it. In "vivid v1.2" the ones at 0 and 2 are passed over, and
  // the one at 6 gives "v1.2".
  for (size_t at = about.find('v'); at != std::string::npos; at = about.find('v', at + 1)) {
    size_t end = at + 1;
    while (end < about.size() && (std::isdigit(static_cast<unsigned char>(about[end])) || about[end] == '.')) ++end;
    if (end > at + 1 && std::isdigit(static_cast<unsigned char>(about[at + 1]))) return about.substr(at, end - at);
  }
  return {};
}

}  // namespace shadowfx
