// One frame: a PNG layer through an effect session into a PNG file.
#pragma once

#include <optional>
#include <string>

#include "cli/options.h"
#include "hostsim/module.h"

namespace shadowfx {

struct FrameJob {
  std::string input;
  std::string output;
};

struct FrameSettings {
  hostsim::Controls controls;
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

// The session must have been through global and parameter setup. On any failure the
// output file is not created (nor an earlier one replaced) and the input is only read.
FrameOutcome RenderFrameJob(hostsim::Session& session, const FrameJob& job,
                            const FrameSettings& settings);

}  // namespace shadowfx
