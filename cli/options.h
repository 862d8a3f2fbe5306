// The command line: which command, and its settings checked for form. Values that depend
// on the module (the controls' ranges) are checked once it is loaded (controls.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/png_io.h"

namespace shadowfx {

using Rgb = std::array<uint8_t, 3>;

// Controls as the user asked for them; unset ones take the module's defaults.
struct ControlRequest {
  std::optional<Rgb> color;
  std::optional<double> angle;
  std::optional<double> distance;
  std::optional<double> blur;
  std::optional<double> intensity;
};

struct RenderOptions {
  std::vector<std::string> inputs;
  std::string output;
  std::string modulePath;  // empty: the module beside the program
  ControlRequest controls;
  int32_t quality = 1;  // 1 high, 0 draft
  int32_t downsample = 1;
  bool composite = false;
  std::optional<Rgb> background;
  int jobs = 1;
  Compression compression = Compression::Default;
};

struct InfoOptions {
  std::string modulePath;
};

struct SampleOptions {
  std::string output;
  int32_t width = 480;
  int32_t height = 320;
};

struct CommandLine {
  enum class Kind { Render, Info, Sample };
  Kind kind = Kind::Render;
  RenderOptions render;
  InfoOptions info;
  SampleOptions sample;
};

// The most frames rendered at a time.
constexpr int kMaxJobs = 64;

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Parses argv into *line. Returns -1 to go on, or the exit code when parsing ended the run
// (help printed, or one error line printed on stderr).
int ParseCommandLine(int argc, char** argv, CommandLine* line);

// Value forms, exposed for reuse: "RRGGBB" or "#RRGGBB"; a plain decimal ("12", "-3.25").
bool ParseRgb(const std::string& text, Rgb* rgb);
bool ParseDecimal(const std::string& text, double* value);

}  // namespace shadowfx
