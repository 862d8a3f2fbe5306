// Frames rendered N at a time: each thread its own host and effect session, the module
// shared, each frame its own render call.
#pragma once

#include <vector>

#include "cli/progress.h"
#include "cli/render_job.h"
#include "hostsim/module.h"

namespace shadowfx {

struct BatchResult {
  int failed = 0;  // frames not written
  bool interrupted = false;
};

// Prints each frame's line as it finishes (stdout when written, stderr when not). After an
// interruption no further frame is started.
BatchResult RunBatch(const hostsim::Module& module, const std::vector<FrameJob>& jobs,
                     const FrameSettings& settings, int threads, ProgressDisplay& progress);

}  // namespace shadowfx
