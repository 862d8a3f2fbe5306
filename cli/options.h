// The command line: which command, and its settings checked for form. Values that depend
// on the module (the controls' ranges) are checked once it is loaded (controls.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/frame_numbers.h"
#include "cli/shard.h"
#include "effect/controls.h"
#include "effect/value_text.h"
#include "png/png.h"

namespace shadowfx {

struct RenderOptions {
  std::vector<std::string> inputs;
  std::string output;
  std::string modulePath;  // empty: the module beside the program
  ControlRequest controls;
  int32_t quality = 1;  // 1 high, 0 draft
  int32_t downsample = 1;
  bool composite = false;
  std::optional<Rgb> background;
  int jobs = 1;  // unset on the command line: DefaultJobs
  std::optional<uint64_t> memoryLimit;  // bytes; unset: what the system has available
  Compression compression = Compression::Default;
  bool quiet = false;          // no bar, no line per frame, no summary: errors only
  bool skipExisting = false;   // keep an output file that is already there
  Shard shard;
  FrameNumbers frameNumbers = FrameNumbers::Index;
  // --settings: the file, and the controls whose value came from it ("distance"), so that
  // a range error names where the value was written.
  std::string settingsPath;
  std::vector<std::string> fromSettings;
};

// How a control's option is named in messages: "--distance", or "FILE: distance" when its
// value came from the settings file.
std::string OptionLabel(const RenderOptions& options, const std::string& option);

struct InfoOptions {
  std::string modulePath;
  bool json = false;
};

struct SampleOptions {
  std::string output;
  int32_t width = 480;
  int32_t height = 320;
};

struct PreviewOptions {
  std::string layer;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::string background;  // RRGGBB, an image file, or empty for a checkerboard
  std::string modulePath;
  std::optional<uint64_t> memoryLimit;  // bytes one frame may take; unset: what is available
};

struct CommandLine {
  enum class Kind { Render, Info, Sample, Version, Preview };
  Kind kind = Kind::Render;
  RenderOptions render;
  InfoOptions info;
  SampleOptions sample;
  PreviewOptions preview;
};

// The most frames rendered at a time.
constexpr int kMaxJobs = 64;

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// For render --help: what the module at modulePath (empty: the default one) declares for
// each of the five controls ("default 5, 0 to 300"), or false with *cause set.
using ControlHelp = std::function<bool(const std::string& modulePath,
                                       std::array<std::string, 5>* texts, std::string* cause)>;

// Parses argv into *line. Returns -1 to go on, or the exit code when parsing ended the run
// (help printed, or one error line printed on stderr).
int ParseCommandLine(int argc, char** argv, CommandLine* line, const ControlHelp& help = {});

// Frames rendered at a time when -j is not given, on this many cores.
int DefaultJobs(int cores);

// A size in bytes with an optional K, M or G (powers of 1024).
bool ParseByteSize(const std::string& text, uint64_t* bytes);
// Bytes as the suffixes above write them: "512M", "7.9G".
std::string FormatByteSize(uint64_t bytes);

}  // namespace shadowfx
