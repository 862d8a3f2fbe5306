// What the module says about itself, read through hostsim: the plug-in must show the same.
#pragma once

#include <string>
#include <vector>

#include "hostsim/module.h"

namespace gimp_test {

struct DeclaredEffect {
  std::string name;                   // the default text of its registered name
  std::vector<std::string> controls;  // the controls' names, in order
  hostsim::Controls defaults;
};

// False with *error set when the module cannot be loaded or set up.
bool ReadDeclaredEffect(DeclaredEffect* out, std::string* error);

}  // namespace gimp_test
