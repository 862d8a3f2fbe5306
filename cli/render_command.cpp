// shadowfx render: plan the outputs, load the module once, check the controls against its
// declarations, render every frame within the memory budget.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>

#include "cli/batch.h"
#include "cli/commands.h"
#include "effect/controls.h"
#include "effect/effect_setup.h"
#include "cli/interrupt.h"
#include "cli/output_file.h"
#include "hostsim/worker_pool.h"

namespace shadowfx {
namespace {

namespace fs = std::filesystem;

int Error(const std::string& line, int code) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return code;
}

bool IsPngName(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".png";
}

// A folder stands for the PNG files in it, in name order. *folderGiven when one was.
bool ExpandInputs(const std::vector<std::string>& given, std::vector<std::string>* inputs,
                  bool* folderGiven, std::string* line) {
  int stdinCount = 0;
  for (const std::string& input : given) {
    std::error_code ec;
    if (input == "-") {
      if (++stdinCount > 1) {
        *line = "shadowfx: -: standard input can be read only once";
        return false;
      }
    } else if (fs::is_directory(input, ec)) {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(input, ec)) {
        std::error_code kind;
        if (IsPngName(entry.path()) && !entry.is_directory(kind)) names.push_back(entry.path().string());
      }
      if (ec) {
        *line = "shadowfx: " + input + ": cannot read the folder: " + ec.message();
        return false;
      }
      if (names.empty()) {
        *line = "shadowfx: " + input + ": is a directory without any *.png file";
        return false;
      }
      std::sort(names.begin(), names.end());
      inputs->insert(inputs->end(), names.begin(), names.end());
      *folderGiven = true;
      continue;
    }
    inputs->push_back(input);
  }
  return true;
}

// Several inputs, a folder among them, or an output that is or ends like a folder, put one
// file per input into that folder, named after the input; a folder ending in / is created
// when missing.
bool PlanOutputs(const std::vector<std::string>& inputs, bool folderGiven, const std::string& output,
                 std::vector<FrameJob>* jobs, bool* folder, std::string* line) {
  std::error_code ec;
  const bool endsLikeFolder = !output.empty() && output.back() == '/';
  *folder = inputs.size() > 1 || folderGiven || endsLikeFolder || fs::is_directory(output, ec);
  if (output == "-") {
    if (*folder) {
      *line = "shadowfx: -: several frames need a folder as output, not standard output";
      return false;
    }
    if (isatty(STDOUT_FILENO)) {
      *line = "shadowfx: -: standard output is a terminal; redirect it or name an output file";
      return false;
    }
  }
  if (!*folder) {
    std::string target, cause;
    const OutputKind kind = ClassifyOutput(output, &target, &cause);
    if ((kind == OutputKind::NewFile || kind == OutputKind::Replace) &&
        !fs::path(target).extension().empty() && !IsPngName(target)) {
      *line = "shadowfx: " + output + ": only PNG files are written; give the output a .png name";
      return false;
    }
    jobs->push_back({inputs.front(), output, {}});
    return true;
  }
  if (!fs::is_directory(output, ec)) {
    // A new folder only when asked for plainly, so that a stray argument does not make one.
    std::string bare = output;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    const bool exists = fs::exists(fs::symlink_status(bare, ec)) && !fs::is_directory(bare, ec);
    if (exists && endsLikeFolder) {
      *line = "shadowfx: " + output + ": is not a folder";
      return false;
    }
    if (exists || !endsLikeFolder) {
      *line = "shadowfx: " + output + (exists ? ": is not a folder" : ": no such folder") +
              "; several inputs need a folder as output (end it with / to create it)";
      return false;
    }
  }
  std::map<std::string, std::string> taken;  // output -> input
  for (const std::string& input : inputs) {
    const std::string stem = input == "-" ? "stdin" : fs::path(input).stem().string();
    const std::string out = (fs::path(output) / stem).string() + ".png";
    auto [it, fresh] = taken.emplace(fs::path(out).lexically_normal().string(), input);
    if (!fresh) {
      *line = "shadowfx: " + InputName(input) + ": its output " + out + " is also that of " +
              InputName(it->second);
      return false;
    }
    jobs->push_back({input, out, {}});
  }
  return true;
}

}  // namespace

int RunRender(const RenderOptions& o) {
  interrupt::Install();
  // A reader that goes away is a write error of that frame, not the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> inputs;
  std::vector<FrameJob> jobs;
  bool folderGiven = false, folder = false;
  std::string line;
  if (!ExpandInputs(o.inputs, &inputs, &folderGiven, &line) ||
      !PlanOutputs(inputs, folderGiven, o.output, &jobs, &folder, &line))
    return Error(line, kExitUsage);

  std::unique_ptr<hostsim::Module> module = LoadModule(o.modulePath, &line);
  if (!module) return Error(line, kExitFailed);

  std::vector<hostsim::Controls> perFrame;
  {
    // The module's own declarations give the defaults and the ranges the options must meet.
    hostsim::Host host;
    hostsim::Session session(host, *module);
    std::vector<hostsim::Registration> registrations;
    std::string cause;
    if (ErrCode err = session.Register(&registrations))
      return Error("shadowfx: " + module->path() + ": registration failed: code " +
                       std::to_string(err),
                   kExitFailed);
    if (registrations.empty())
      return Error("shadowfx: " + module->path() + ": registers no effect", kExitFailed);
    if (!StartEffect(session, &cause) || !CheckDeclarations(host.params, &cause))
      return Error("shadowfx: " + module->path() + ": " + cause, kExitFailed);
    std::string what;
    if (!ResolveControls(o.controls, host.params, session.DeclaredDefaults(), jobs.size(),
                         &perFrame, &what, &cause))
      return Error("shadowfx: " + what + ": " + cause, kExitUsage);
  }
  for (size_t i = 0; i < jobs.size(); ++i) jobs[i].controls = perFrame[i];
  JobSettings settings;
  settings.quality = o.quality;
  settings.downsample = o.downsample;
  settings.composite = o.composite;
  settings.background = o.background;
  settings.compression = o.compression;
  // The cores shared out among the frames rendered at a time.
  const int frames = std::max(1, std::min(o.jobs, int(jobs.size())));
  settings.threads = std::max(1, hostsim::HardwareThreads() / frames);

  std::string source;
  const uint64_t limit = MemoryLimit(o.memoryLimit, &source);
  MemoryBudget budget(limit, source);

  // The folders this run makes, deepest first.
  std::vector<fs::path> made;
  if (folder) {
    std::error_code ec;
    for (fs::path p = fs::absolute(o.output, ec).lexically_normal(); !p.empty() && !fs::exists(p, ec);
         p = p.parent_path()) {
      if (p.has_filename()) made.push_back(p);
      if (p == p.parent_path()) break;
    }
    fs::create_directories(o.output, ec);
    if (ec) return Error("shadowfx: " + o.output + ": cannot create folder: " + ec.message(), kExitFailed);
  }

  ProgressDisplay progress(isatty(STDERR_FILENO) != 0 ? stderr : nullptr, int(jobs.size()));
  const BatchResult result = RunBatch(*module, jobs, settings, o.jobs, budget, progress);
  progress.Clear();
  if (result.written == 0) {
    // Nothing was written into the folders this run made: leave none behind (remove takes
    // only an empty one).
    std::error_code ec;
    for (const fs::path& p : made) fs::remove(p, ec);
  }
  if (result.interrupted) return Error("shadowfx: interrupted", kExitInterrupted);
  return result.failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace shadowfx
