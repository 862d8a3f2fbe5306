// What a host learns of the module before any frame: registration, global and parameter
// setup, the declarations, the about text. Shared by info, info --json and --version.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/module.h"

namespace shadowfx {

struct Described {
  std::unique_ptr<hostsim::Module> module;
  hostsim::Host host;
  std::unique_ptr<hostsim::Session> session;
  std::vector<hostsim::Registration> registrations;
  std::string about;
};

// False with *line set to the one error line of the step that failed.
bool Describe(const std::string& modulePath, Described* d, std::string* line);

// A keyed text ("$$$/key=Text") as a host shows it: the text after the first '='.
std::string ShownText(const std::string& keyed);

// The about text as a host shows it this year.
std::string AboutShown(const Described& d);

// The version the about text names ("v1.2"), or empty.
std::string VersionInAbout(const std::string& about);

}  // namespace shadowfx
