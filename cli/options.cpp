#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "cli/settings_file.h"
#include "hostsim/worker_pool.h"
#include "png/png.h"

namespace shadowfx {
namespace {

int UsageError(const std::string& what, const std::string& cause) {
  std::fprintf(stderr, "shadowfx: %s: %s\n", what.c_str(), cause.c_str());
  return kExitUsage;
}

bool ParseWhole(const std::string& text, int64_t* value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end && !text.empty();
}

bool ParseSize(const std::string& text, int32_t* width, int32_t* height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  int64_t w = 0, h = 0;
  if (!ParseWhole(text.substr(0, x), &w) || !ParseWhole(text.substr(x + 1), &h)) return false;
  if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide) return false;
  *width = int32_t(w);
  *height = int32_t(h);
  return true;
}

// Edits (insert, delete, change one character) that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The option of `app` an unknown one was most likely meant to be, or empty.
std::string Suggestion(const CLI::App& app, const std::string& unknown) {
  const std::string name = unknown.substr(0, unknown.find('='));
  std::string best;
  size_t bestDistance = 3;  // two edits at most
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& l : option->get_lnames()) {
      const size_t d = EditDistance(name, "--" + l);
      if (d < bestDistance) {
        bestDistance = d;
        best = "--" + l;
      }
    }
  }
  return best;
}

bool IsPngFileName(const std::string& arg) {
  if (arg.size() < 4) return false;
  std::string ext = arg.substr(arg.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".png";
}

// The first argument nobody claimed, reported as one line. "--" only ends the options.
int ReportExtra(const CLI::App& app, const std::vector<std::string>& extras) {
  for (const std::string& arg : extras) {
    if (arg == "--") continue;
    if (arg.size() < 2 || arg[0] != '-') return UsageError(arg, "unexpected argument");
    if (IsPngFileName(arg) || access(arg.c_str(), F_OK) == 0)
      return UsageError(arg, "unknown option; a file whose name starts with - goes after -- or as ./" + arg);
    const std::string suggestion = Suggestion(app, arg);
    return UsageError(arg, suggestion.empty() ? "unknown option" : "unknown option; did you mean " + suggestion + "?");
  }
  return -1;
}

// An argument nobody claimed, in the command given (an unknown option hides behind the
// missing values it leaves), or -1.
int ReportExtras(std::initializer_list<const CLI::App*> apps) {
  for (const CLI::App* app : apps)
    if (int code = ReportExtra(*app, app->remaining()); code >= 0) return code;
  return -1;
}

// A repeated option takes its last value, as command lines usually do.
void LastValueWins(CLI::App* app) {
  for (CLI::Option* option : app->get_options())
    if (option->get_items_expected_max() == 1) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

struct RawControls {
  std::string color, angle, distance, blur, intensity, background;
};

void AddControlOptions(CLI::App* render, RawControls* raw) {
  render->add_option("--color", raw->color, "Shadow colour")->type_name("RRGGBB");
  render->add_option("--angle", raw->angle, "Direction of the shadow, degrees clockwise from up")
      ->type_name("DEG");
  render->add_option("--distance", raw->distance, "Shadow offset in pixels")->type_name("PX");
  render->add_option("--blur", raw->blur, "Softness of the shadow's edge in pixels")
      ->type_name("PX");
  render->add_option("--intensity", raw->intensity,
                            "Opacity boost of the blurred edge in percent")
      ->type_name("PCT");
}

bool ParseValue(const std::string& text, double* value) { return ParseDecimal(text, value); }
bool ParseValue(const std::string& text, Rgb* value) { return ParseRgb(text, value); }

// A plain value, or keyframes "FRAME=VALUE,FRAME=VALUE" in any order.
template <typename T>
int CheckKeyframes(const char* option, const std::string& text, const char* kind,
                   std::vector<Keyframe<T>>* keys) {
  if (text.empty()) return -1;
  const std::string notA = std::string("' is not ") + kind;
  if (text.find('=') == std::string::npos) {
    T v{};
    if (!ParseValue(text, &v)) return UsageError(option, "'" + text + notA);
    keys->push_back({0, v, text});
    return -1;
  }
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    const size_t eq = item.find('=');
    int64_t frame = 0;
    T v{};
    if (eq == std::string::npos || !ParseWhole(item.substr(0, eq), &frame) || frame < 0)
      return UsageError(option, "'" + item + "' must be FRAME=VALUE, FRAME a frame number from 0");
    const std::string value = item.substr(eq + 1);
    if (!ParseValue(value, &v)) return UsageError(option, "'" + value + notA);
    for (const Keyframe<T>& k : *keys)
      if (k.frame == frame) return UsageError(option, "frame " + std::to_string(frame) + " has two values");
    keys->push_back({frame, v, value});
    start = end + 1;
  }
  std::sort(keys->begin(), keys->end(),
            [](const Keyframe<T>& a, const Keyframe<T>& b) { return a.frame < b.frame; });
  return -1;
}

int CheckRgb(const char* option, const std::string& text, std::optional<Rgb>* value) {
  if (text.empty()) return -1;
  Rgb rgb{};
  if (!ParseRgb(text, &rgb))
    return UsageError(option, "'" + text + "' is not a colour; use RRGGBB or #RRGGBB");
  *value = rgb;
  return -1;
}

// Options that take a value, so that one given none is named rather than taking the next
// option as its value.
const char* const kValueOptions[] = {"-o",       "--output",     "--color",      "--angle",
                                     "--distance", "--blur",     "--intensity",  "--quality",
                                     "--downsample", "--background", "-j",       "--jobs",
                                     "--module", "--memory-limit", "--size", "--shard",
                                     "--frame-numbers", "--settings"};

bool LooksLikeOption(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;  // "-" is standard input or output
  return !(std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

int CheckValuesGiven(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    for (const char* option : kValueOptions) {
      if (arg != option) continue;
      if (i + 1 >= argc || LooksLikeOption(argv[i + 1])) {
        const std::string name = arg == "-o" ? "--output" : arg == "-j" ? "--jobs" : arg;
        return UsageError(name, "needs a value");
      }
      ++i;
      break;
    }
  }
  return -1;
}

// The last value given to `option` on the command line, or empty.
std::string ValueOf(int argc, char** argv, const std::string& option) {
  std::string value;
  const std::string prefix = option + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == option && i + 1 < argc) value = argv[++i];
    else if (arg.rfind(prefix, 0) == 0) value = arg.substr(prefix.size());
  }
  return value;
}

bool Has(int argc, char** argv, std::initializer_list<const char*> names) {
  for (int i = 1; i < argc; ++i)
    for (const char* n : names)
      if (std::string(argv[i]) == n) return true;
  return false;
}

// A render option's value from the command line or, when it gave none, the settings file;
// *label is how messages name where it came from.
struct Source {
  const CLI::App* render;
  const SettingsFile* file;
  RenderOptions* options;

  void Fill(const char* option, const char* key, std::string* value, std::string* label) const {
    *label = option;
    if (render->count(option) > 0 || file == nullptr) return;
    auto it = file->values.find(key);
    if (it == file->values.end()) return;
    *value = it->second;
    *label = file->path + ": " + key;
    for (const char* control : {"color", "angle", "distance", "blur", "intensity"})
      if (std::string(key) == control) options->fromSettings.push_back(key);
  }
};

}  // namespace

std::string OptionLabel(const RenderOptions& options, const std::string& option) {
  const std::string key = option.rfind("--", 0) == 0 ? option.substr(2) : option;
  for (const std::string& k : options.fromSettings)
    if (k == key) return options.settingsPath + ": " + key;
  return option;
}

int DefaultJobs(int cores) {
  // Each frame spreads its bands, services and encoding over the cores the others leave, so
  // a few frames at a time keep them all busy: in make bench-e2e's batch of 4K frames on 15
  // cores, 8 at a time were the fastest, and more bought no speed for their memory. Two at
  // least where there are two cores: a frame waiting for its input or its reader then holds
  // up no other.
  return std::clamp(std::max(2, (cores + 1) / 2), 1, std::min(cores, kMaxJobs));
}

bool ParseByteSize(const std::string& text, uint64_t* bytes) {
  if (text.empty()) return false;
  uint64_t unit = 1;
  std::string number = text;
  switch (std::toupper(static_cast<unsigned char>(text.back()))) {
    case 'K': unit = uint64_t(1) << 10; break;
    case 'M': unit = uint64_t(1) << 20; break;
    case 'G': unit = uint64_t(1) << 30; break;
    case 'T': unit = uint64_t(1) << 40; break;
    default: break;
  }
  if (unit != 1) number.pop_back();
  double v = 0;
  const char* end = number.data() + number.size();
  auto [p, ec] = std::from_chars(number.data(), end, v, std::chars_format::fixed);
  if (ec != std::errc() || p != end || number.empty() || !(v > 0) || v * double(unit) >= 1.8e19)
    return false;
  *bytes = uint64_t(v * double(unit));
  return *bytes > 0;
}

std::string FormatByteSize(uint64_t bytes) {
  const char* const suffixes[] = {"K", "M", "G", "T"};
  double v = double(bytes) / 1024;
  int i = 0;
  while (v >= 1024 && i < 3) {
    v /= 1024;
    ++i;
  }
  char text[32];
  std::snprintf(text, sizeof text, v < 10 ? "%.1f%s" : "%.0f%s", v, suffixes[i]);
  return text;
}

int ParseCommandLine(int argc, char** argv, CommandLine* line, const ControlHelp& help) {
  if (argc >= 2 && std::string(argv[1]) == "--version") {
    line->kind = CommandLine::Kind::Version;
    if (argc == 4 && std::string(argv[2]) == "--module") {
      line->info.modulePath = argv[3];
    } else if (argc > 2) {
      return UsageError(argv[2], "unexpected argument");
    }
    return -1;
  }
  if (int code = CheckValuesGiven(argc, argv); code >= 0) return code;

  CLI::App app{"Renders the drop shadow of PNG layers with the shadow effect module.", "shadowfx"};
  app.require_subcommand(1);
  app.allow_extras();
  app.footer("shadowfx --version shows the program's and the module's versions.");

  RawControls raw;
  std::string quality = "high", downsample = "1", jobs;
  std::string compression = "default";
  RenderOptions& r = line->render;
  CLI::App* render = app.add_subcommand("render", "Render the shadow of one or more PNG layers");
  render->allow_extras();
  render->footer(
      "Unset controls take the module's defaults (see shadowfx info). A control may change over\n"
      "the frames: --distance 0=5,47=30 gives keyframes by frame number, linear in between,\n"
      "held before the first and after the last. A frame's number is its index among all the\n"
      "inputs (0, 1, 2...), or with --frame-numbers names the last number in its file name\n"
      "(shot_0047.png is frame 47), so that any part of a sequence gets the values it has in\n"
      "the whole. The output holds the shadow alone, with a PNG offset that lines it up with\n"
      "the input.\n"
      "Output patterns: -o '{dir}/{stem}_shadow.png' or -o 'out/shot_{frame:04}.png'; the\n"
      "fields are {dir} (the input's folder), {stem} (its name without extension), {frame}\n"
      "and {frame:0N} (its frame number, zero-padded to N digits); {{ and }} are braces.\n"
      "Exit status: 0 every frame written (or kept), 1 a frame or the module failed, 2 bad usage;\n"
      "stopped by a signal, 128 + its number: 130 Ctrl-C (SIGINT), 143 SIGTERM, 129 SIGHUP.");
  render->add_option("INPUT", r.inputs,
                     "PNG layers (any colour type and depth); - reads standard input; a folder "
                     "gives every *.png in it, in natural order (9.png before 10.png)")
      ->required()
      ->type_name("PNG");
  render->add_option("-o,--output", r.output,
                     "Output PNG (- writes standard output), a folder for several inputs "
                     "(named after each input), or a pattern with {dir}, {stem}, {frame}")
      ->required()
      ->type_name("PATH");
  AddControlOptions(render, &raw);
  render->add_option("--quality", quality, "high (sub-pixel shift) or draft (whole pixels)")
      ->type_name("high|draft");
  render->add_option("--downsample", downsample, "Render a preview at 1/N resolution")
      ->type_name("N");
  render->add_flag("--composite", r.composite, "Draw the layer over its shadow");
  render->add_option("--background", raw.background, "Flatten onto an opaque colour")
      ->type_name("RRGGBB");
  render->add_option("-j,--jobs", jobs,
                     "Frames rendered at a time (default: half the cores, at least two, as many as fit in memory)")
      ->type_name("N");
  render->add_option("--compression", compression, "PNG output: fast, default or small files")
      ->type_name("fast|default|small");
  render->add_option("--module", r.modulePath,
                     "Module file (default: beside shadowfx, one folder up, or in ../lib/shadowfx/)")
      ->type_name("PATH");
  std::string memoryLimit;
  render->add_option("--memory-limit", memoryLimit,
                     "Memory the frames may take together (K, M, G; default: what the system "
                     "has available)")
      ->type_name("SIZE");
  render->add_flag("-q,--quiet", r.quiet, "Print errors only: no progress bar, frame lines or summary");
  render->add_flag("--skip-existing", r.skipExisting,
                   "Keep an output file that is already there (to resume a batch)");
  std::string shard, frameNumbers = "index", settingsPath;
  render->add_option("--shard", shard,
                     "Render only the frames whose number modulo N is K-1 (K from 1 to N)")
      ->type_name("K/N");
  render->add_option("--frame-numbers", frameNumbers,
                     "Frame numbers for keyframes, --shard and {frame}: index (input order) or "
                     "names (the last number in the file name)")
      ->type_name("index|names");
  render->add_option("--settings", settingsPath,
                     "Settings as JSON with the preview's keys (color, angle, distance, blur, "
                     "intensity, quality, downsample, view, compression, background), - for "
                     "standard input; options win")
      ->type_name("FILE");
  if (help && Has(argc, argv, {"render"}) && Has(argc, argv, {"-h", "--help"})) {
    // Defaults and ranges as the module in use declares them.
    std::array<std::string, 5> texts;
    std::string cause;
    const std::string modulePath = ValueOf(argc, argv, "--module");
    if (help(modulePath, &texts, &cause)) {
      const char* const names[5] = {"--color", "--angle", "--distance", "--blur", "--intensity"};
      for (int i = 0; i < 5; ++i) {
        CLI::Option* option = render->get_option(names[i]);
        option->description(option->get_description() + "; " + texts[size_t(i)]);
      }
    } else {
      render->footer("The module's defaults and ranges cannot be shown: " + cause + "\n\n" +
                     render->get_footer());
    }
  }

  CLI::App* info = app.add_subcommand("info", "Show the effect's registration, controls and about text");
  info->allow_extras();
  info->add_option("--module", line->info.modulePath, "Module file")->type_name("PATH");
  info->add_flag("--json", line->info.json, "As JSON: names, controls with defaults and ranges, versions");

  std::string size;
  CLI::App* sample = app.add_subcommand("sample", "Write a sample layer with hard and soft edges");
  sample->allow_extras();
  sample->add_option("OUTPUT", line->sample.output, "Output PNG")->required()->type_name("PATH");
  sample->add_option("--size", size, "Size of the layer (default 480x320)")->type_name("WxH");

  std::string port;
  PreviewOptions& p = line->preview;
  CLI::App* preview = app.add_subcommand("preview", "Tune the effect in a browser: a local server for one layer");
  preview->allow_extras();
  preview->add_option("LAYER", p.layer, "PNG layer")->required()->type_name("PNG");
  preview->add_option("--port", port, "Port to listen on (default: any free one)")->type_name("N");
  preview->add_option("--host", p.host, "Address to listen on (default 127.0.0.1)")->type_name("ADDR");
  preview->add_option("--background", p.background, "Show over an opaque colour or an image")
      ->type_name("RRGGBB|PNG");
  preview->add_option("--module", p.modulePath, "Module file")->type_name("PATH");
  std::string previewMemory;
  preview->add_option("--memory-limit", previewMemory,
                      "Memory one frame may take (K, M, G; default: what the system has available)")
      ->type_name("SIZE");

  for (CLI::App* sub : {render, info, sample, preview}) LastValueWins(sub);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::RequiredError& e) {
    if (app.get_subcommands().empty() && !app.remaining().empty())
      return UsageError(app.remaining().front(), "unknown command; use render, info, sample or preview");
    if (app.get_subcommands().empty())
      return UsageError("command", "missing; use render, info, sample or preview (see shadowfx --help)");
    if (int code = ReportExtras({render, info, sample, preview}); code >= 0) return code;
    return UsageError(app.get_subcommands().front()->get_name(), e.what());
  } catch (const CLI::ParseError& e) {
    if (int code = ReportExtras({render, info, sample, preview}); code >= 0) return code;
    std::fprintf(stderr, "shadowfx: %s\n", e.what());
    return kExitUsage;
  }

  if (int code = ReportExtras({&app, render, info, sample, preview}); code >= 0) return code;

  if (info->parsed()) {
    line->kind = CommandLine::Kind::Info;
    return -1;
  }
  if (sample->parsed()) {
    line->kind = CommandLine::Kind::Sample;
    if (!size.empty() && !ParseSize(size, &line->sample.width, &line->sample.height))
      return UsageError("--size", "'" + size + "' must be WIDTHxHEIGHT, each 1 to " +
                                      std::to_string(kMaxImageSide));
    return -1;
  }

  if (preview->parsed()) {
    line->kind = CommandLine::Kind::Preview;
    int64_t n = 0;
    if (!port.empty() && (!ParseWhole(port, &n) || n < 0 || n > 65535))
      return UsageError("--port", "'" + port + "' must be a whole number from 0 to 65535");
    p.port = int(n);
    if (!previewMemory.empty()) {
      uint64_t bytes = 0;
      if (!ParseByteSize(previewMemory, &bytes))
        return UsageError("--memory-limit", "'" + previewMemory + "' must be a size such as 512M or 4G");
      p.memoryLimit = bytes;
    }
    return -1;
  }

  line->kind = CommandLine::Kind::Render;
  SettingsFile file;
  if (!settingsPath.empty()) {
    if (settingsPath == "-" && std::find(r.inputs.begin(), r.inputs.end(), "-") != r.inputs.end())
      return UsageError("-", "standard input can be read only once");
    std::string error;
    if (!ReadSettingsFile(settingsPath, &file, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return kExitUsage;
    }
    r.settingsPath = file.path;
  }
  const Source source{render, settingsPath.empty() ? nullptr : &file, &r};
  std::string label[10];
  source.Fill("--color", "color", &raw.color, &label[0]);
  source.Fill("--angle", "angle", &raw.angle, &label[1]);
  source.Fill("--distance", "distance", &raw.distance, &label[2]);
  source.Fill("--blur", "blur", &raw.blur, &label[3]);
  source.Fill("--intensity", "intensity", &raw.intensity, &label[4]);
  source.Fill("--quality", "quality", &quality, &label[5]);
  source.Fill("--downsample", "downsample", &downsample, &label[6]);
  source.Fill("--compression", "compression", &compression, &label[7]);
  std::string view = r.composite ? "composite" : "shadow";
  source.Fill("--composite", "view", &view, &label[8]);
  source.Fill("--background", "background", &raw.background, &label[9]);

  ControlRequest& c = r.controls;
  // One error line at most: the first bad value ends the checks.
  int code = -1;
  const char* const number = "a number";
  const char* const colour = "a colour; use RRGGBB or #RRGGBB";
  if ((code = CheckKeyframes(label[0].c_str(), raw.color, colour, &c.color)) >= 0 ||
      (code = CheckKeyframes(label[1].c_str(), raw.angle, number, &c.angle)) >= 0 ||
      (code = CheckKeyframes(label[2].c_str(), raw.distance, number, &c.distance)) >= 0 ||
      (code = CheckKeyframes(label[3].c_str(), raw.blur, number, &c.blur)) >= 0 ||
      (code = CheckKeyframes(label[4].c_str(), raw.intensity, number, &c.intensity)) >= 0 ||
      (code = CheckRgb(label[9].c_str(), raw.background, &r.background)) >= 0)
    return code;
  if (!memoryLimit.empty()) {
    uint64_t bytes = 0;
    if (!ParseByteSize(memoryLimit, &bytes))
      return UsageError("--memory-limit", "'" + memoryLimit + "' must be a size such as 512M or 4G");
    r.memoryLimit = bytes;
  }
  if (quality == "high") {
    r.quality = 1;
  } else if (quality == "draft") {
    r.quality = 0;
  } else {
    return UsageError(label[5], "'" + quality + "' must be high or draft");
  }
  int64_t n = 0;
  if (!ParseWhole(downsample, &n) || n < 1 || n > kMaxImageSide)
    return UsageError(label[6], "'" + downsample + "' must be a whole number from 1 to " +
                                    std::to_string(kMaxImageSide));
  r.downsample = int32_t(n);
  if (jobs.empty()) {
    r.jobs = DefaultJobs(hostsim::HardwareThreads());
  } else {
    if (!ParseWhole(jobs, &n) || n < 1 || n > kMaxJobs)
      return UsageError("--jobs", "'" + jobs + "' must be a whole number from 1 to " +
                                      std::to_string(kMaxJobs));
    r.jobs = int(n);
  }
  if (!ParseCompression(compression, &r.compression))
    return UsageError(label[7], "'" + compression + "' must be fast, default or small");
  if (view != "shadow" && view != "composite")
    return UsageError(label[8], "'" + view + "' must be shadow or composite");
  r.composite = view == "composite";
  if (!shard.empty() && !ParseShard(shard, &r.shard))
    return UsageError("--shard", "'" + shard + "' must be K/N, N from 1 to " + std::to_string(kMaxShards) +
                                     " and K from 1 to N");
  if (!ParseFrameNumbers(frameNumbers, &r.frameNumbers))
    return UsageError("--frame-numbers", "'" + frameNumbers + "' must be index or names");
  return -1;
}

}  // namespace shadowfx
