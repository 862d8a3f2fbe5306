// The module file beside this plug-in's own file, loaded once for the process, and the
// lines a failure prints.
#pragma once

#include <memory>
#include <string>

#include "hostsim/module.h"

namespace shadowfx_frei0r {

// The process's module, loaded on first use; null when it cannot be, with the reason
// in the host's log. Instances hold it, so it outlives each of them.
std::shared_ptr<const hostsim::Module> SharedModule();
// Drops the process's hold (the host unloads the plug-in); a later SharedModule loads anew.
void ReleaseSharedModule();

// Writes line to the host's log (where WriteHostLog says), but each distinct line
// only once in the process: a host that makes an instance per thread or per clip would
// otherwise repeat the same complaint.
void ReportOnce(const std::string& line);

}  // namespace shadowfx_frei0r
