// One frame: a PNG layer through an effect session into a PNG file.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/memory_budget.h"
#include "cli/options.h"
#include "hostsim/module.h"

namespace shadowfx {

struct FrameJob {
  std::string input;   // "-": standard input
  std::string output;  // "-": standard output
  hostsim::Controls controls;
};

struct FrameSettings {
  int32_t quality = 1;
  int32_t downsample = 1;
  bool composite = false;
  std::optional<Rgb> background;
  Compression compression = Compression::Default;
  // Threads one frame's host services and PNG encoding may use.
  int threads = 1;
};

struct FrameOutcome {
  enum class Status { Done, Failed, Interrupted };
  Status status = Status::Done;
  // Done: the line for stdout (output, size, origin); Failed: the error line for stderr.
  std::string line;
};

// The frame's progress from 0 to 1: reading, rendering and writing, each by its share.
using FrameProgress = std::function<void(double)>;

// The session must have been through global and parameter setup. The frame waits for its
// estimated peak to fit in budget, or is refused when it never can. On any failure the
// output file is not created (nor an earlier one replaced) and the input is only read.
FrameOutcome RenderFrameJob(hostsim::Session& session, const FrameJob& job,
                            const FrameSettings& settings, MemoryBudget& budget,
                            const FrameProgress& progress);

// How the input is named in messages.
std::string InputName(const std::string& input);

}  // namespace shadowfx
