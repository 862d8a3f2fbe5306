// Frames rendered N at a time: each thread its own host and effect session, the module
// shared, each frame its own render call, all within one memory budget.
#pragma once

#include <string>
#include <vector>

#include "cli/memory_budget.h"
#include "cli/progress.h"
#include "cli/render_job.h"
#include "hostsim/module.h"

namespace shadowfx {

struct BatchResult {
  int written = 0;
  int failed = 0;       // frames that failed
  int skipped = 0;      // outputs kept as they were
  int notRendered = 0;  // frames that reached no outcome (an interruption, no session)
  int moduleFailures = 0;  // a session's start or end that failed
  bool interrupted = false;
  // Every error line printed, frames' in input order, for the summary.
  std::vector<std::string> failures;
  bool ok() const { return failed == 0 && notRendered == 0 && moduleFailures == 0 && !interrupted; }
};

// Prints each frame's line in input order as soon as it and those before it have finished
// (stdout when written, stderr when not; stderr throughout when the frames go to stdout);
// quiet prints the errors alone. After an interruption no further frame is started.
BatchResult RunBatch(const hostsim::Module& module, const std::vector<FrameJob>& jobs,
                     const JobSettings& settings, int threads, MemoryBudget& budget,
                     ProgressDisplay& progress, bool quiet = false);

}  // namespace shadowfx
