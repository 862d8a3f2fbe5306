// Frames rendered N at a time: each thread its own host and effect session, the module
// shared, each frame its own render call, all within one memory budget.
#pragma once

#include <vector>

#include "cli/memory_budget.h"
#include "cli/progress.h"
#include "cli/render_job.h"
#include "hostsim/module.h"

namespace shadowfx {

struct BatchResult {
  int failed = 0;  // frames not written
  int written = 0;
  bool interrupted = false;
};

// Prints each frame's line in input order as soon as it and those before it have finished
// (stdout when written, stderr when not; stderr throughout when the frames go to stdout).
// After an interruption no further frame is started.
BatchResult RunBatch(const hostsim::Module& module, const std::vector<FrameJob>& jobs,
                     const JobSettings& settings, int threads, MemoryBudget& budget,
                     ProgressDisplay& progress);

}  // namespace shadowfx
