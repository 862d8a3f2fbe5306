// Loading the module and the start of an effect's life, as a host does them.
#pragma once

#include <memory>
#include <string>

#include "hostsim/host.h"
#include "hostsim/module.h"

namespace shadowfx {

// The module at path, or the default one when path is empty. Null with *line set to the
// error line to print.
std::unique_ptr<hostsim::Module> LoadModule(const std::string& path, std::string* line);

// The name the module registers for its effect (the default text of its keyed name). False
// with *cause set when registration fails or names no effect.
bool RegisteredName(hostsim::Session& session, std::string* name, std::string* cause);

// Global setup, then parameter setup. False with *cause set ("global setup failed: ...").
bool StartEffect(hostsim::Session& session, std::string* cause);

// The module's message when it asked for one to be shown, else "code N".
std::string ModuleMessage(const hostsim::Host& host, ErrCode code);
// Forgets an earlier message, so the next failure shows only its own.
void ClearModuleMessage(hostsim::Host& host);

}  // namespace shadowfx
