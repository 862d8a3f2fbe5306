// One frame: a PNG layer through an effect session into a PNG file.
#pragma once

#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/png_io.h"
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

// Frame setup and render of a layer already reduced to settings.downsample (layerWorld holds
// the pixels of layer), then the background and the layer drawn as the settings ask, the
// output offset set. The session must have been through global and parameter setup. A
// non-zero code from the module comes back with *cause set to its message.
ErrCode RenderLayer(hostsim::Session& session, PixelWorld* layerWorld, const RgbaImage& layer,
                    const FrameSettings& settings, RgbaImage* result, hostsim::FrameSize* frame,
                    std::string* cause);

// The session must have been through global and parameter setup. On any failure the
// output file is not created (nor an earlier one replaced) and the input is only read.
FrameOutcome RenderFrameJob(hostsim::Session& session, const FrameJob& job,
                            const FrameSettings& settings);

}  // namespace shadowfx
