#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "cli/png_io.h"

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

// The first argument nobody claimed, reported as one line.
int ReportExtra(const std::vector<std::string>& extras) {
  const std::string& arg = extras.front();
  if (arg.size() > 1 && arg[0] == '-') return UsageError(arg, "unknown option");
  return UsageError(arg, "unexpected argument");
}

struct RawControls {
  std::string color, angle, distance, blur, intensity, background;
};

void AddControlOptions(CLI::App* render, RawControls* raw) {
  render->add_option("--color", raw->color, "Shadow colour (module default: black)")
      ->type_name("RRGGBB");
  render->add_option("--angle", raw->angle, "Direction of the shadow, degrees clockwise from up")
      ->type_name("DEG");
  render->add_option("--distance", raw->distance, "Shadow offset in pixels")->type_name("PX");
  render->add_option("--blur", raw->blur, "Softness of the shadow's edge in pixels")
      ->type_name("PX");
  render->add_option("--intensity", raw->intensity,
                            "Opacity boost of the blurred edge in percent")
      ->type_name("PCT");
}

int CheckDecimal(const char* option, const std::string& text, std::optional<double>* value) {
  if (text.empty()) return -1;
  double v = 0;
  if (!ParseDecimal(text, &v)) return UsageError(option, "'" + text + "' is not a number");
  *value = v;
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

}  // namespace

bool ParseRgb(const std::string& text, Rgb* rgb) {
  std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (hex.size() != 6) return false;
  for (int i = 0; i < 3; ++i) {
    unsigned v = 0;
    const char* b = hex.data() + 2 * i;
    auto [p, ec] = std::from_chars(b, b + 2, v, 16);
    if (ec != std::errc() || p != b + 2) return false;
    (*rgb)[size_t(i)] = uint8_t(v);
  }
  return true;
}

bool ParseDecimal(const std::string& text, double* value) {
  const char* b = text.data();
  const char* end = b + text.size();
  if (b != end && *b == '+') ++b;
  if (b == end || (*b != '-' && *b != '.' && (*b < '0' || *b > '9'))) return false;
  auto [p, ec] = std::from_chars(b, end, *value, std::chars_format::fixed);
  return ec == std::errc() && p == end && std::isfinite(*value);
}

int ParseCommandLine(int argc, char** argv, CommandLine* line) {
  CLI::App app{"Renders the drop shadow of PNG layers with the shadow effect module.", "shadowfx"};
  app.require_subcommand(1);
  app.allow_extras();

  RawControls raw;
  std::string quality = "high", downsample = "1", jobs = "1";
  std::string compression = "default";
  RenderOptions& r = line->render;
  CLI::App* render = app.add_subcommand("render", "Render the shadow of one or more PNG layers");
  render->allow_extras();
  render->footer(
      "Unset controls take the module's defaults (see shadowfx info). The output holds the\n"
      "shadow alone, with a PNG offset that lines it up with the input.\n"
      "Exit status: 0 every frame written, 1 a frame or the module failed, 2 bad usage,\n"
      "130 interrupted.");
  render->add_option("INPUT", r.inputs, "PNG layers (any colour type and depth)")
      ->required()
      ->type_name("PNG");
  render->add_option("-o,--output", r.output,
                     "Output PNG, or a folder for several inputs (named after each input)")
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
  render->add_option("-j,--jobs", jobs, "Frames rendered at a time")->type_name("N");
  render->add_option("--compression", compression, "PNG output: fast, default or small files")
      ->type_name("fast|default|small");
  render->add_option("--module", r.modulePath, "Module file (default: the one beside shadowfx)")
      ->type_name("PATH");

  CLI::App* info = app.add_subcommand("info", "Show the effect's registration, controls and about text");
  info->allow_extras();
  info->add_option("--module", line->info.modulePath, "Module file")->type_name("PATH");

  std::string size;
  CLI::App* sample = app.add_subcommand("sample", "Write a sample layer with hard and soft edges");
  sample->allow_extras();
  sample->add_option("OUTPUT", line->sample.output, "Output PNG")->required()->type_name("PATH");
  sample->add_option("--size", size, "Size of the layer (default 480x320)")->type_name("WxH");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::RequiredError& e) {
    if (app.get_subcommands().empty() && !app.remaining().empty())
      return UsageError(app.remaining().front(), "unknown command; use render, info or sample");
    if (app.get_subcommands().empty())
      return UsageError("command", "missing; use render, info or sample (see shadowfx --help)");
    return UsageError(app.get_subcommands().front()->get_name(), e.what());
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "shadowfx: %s\n", e.what());
    return kExitUsage;
  }

  for (CLI::App* sub : {static_cast<CLI::App*>(&app), render, info, sample}) {
    const std::vector<std::string> extras = sub->remaining();
    if (!extras.empty()) return ReportExtra(extras);
  }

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

  line->kind = CommandLine::Kind::Render;
  ControlRequest& c = r.controls;
  // One error line at most: the first bad value ends the checks.
  int code = -1;
  if ((code = CheckRgb("--color", raw.color, &c.color)) >= 0 ||
      (code = CheckDecimal("--angle", raw.angle, &c.angle)) >= 0 ||
      (code = CheckDecimal("--distance", raw.distance, &c.distance)) >= 0 ||
      (code = CheckDecimal("--blur", raw.blur, &c.blur)) >= 0 ||
      (code = CheckDecimal("--intensity", raw.intensity, &c.intensity)) >= 0 ||
      (code = CheckRgb("--background", raw.background, &r.background)) >= 0)
    return code;
  if (quality == "high") {
    r.quality = 1;
  } else if (quality == "draft") {
    r.quality = 0;
  } else {
    return UsageError("--quality", "'" + quality + "' must be high or draft");
  }
  int64_t n = 0;
  if (!ParseWhole(downsample, &n) || n < 1 || n > kMaxImageSide)
    return UsageError("--downsample", "'" + downsample + "' must be a whole number from 1 to " +
                                          std::to_string(kMaxImageSide));
  r.downsample = int32_t(n);
  if (!ParseWhole(jobs, &n) || n < 1 || n > kMaxJobs)
    return UsageError("--jobs", "'" + jobs + "' must be a whole number from 1 to " +
                                    std::to_string(kMaxJobs));
  r.jobs = int(n);
  if (!ParseCompression(compression, &r.compression))
    return UsageError("--compression", "'" + compression + "' must be fast, default or small");
  return -1;
}

}  // namespace shadowfx
