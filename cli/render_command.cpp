// shadowfx render: plan the outputs, load the module once, check the controls against its
// declarations, render every frame.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/controls.h"
#include "cli/effect_setup.h"
#include "cli/interrupt.h"
#include "hostsim/worker_pool.h"

namespace shadowfx {
namespace {

namespace fs = std::filesystem;

int Error(const std::string& line, int code) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return code;
}

// Several inputs, or an output that is or ends like a folder, put one file per input
// into that folder, named after the input; a folder ending in / is created when missing.
bool PlanOutputs(const RenderOptions& o, std::vector<FrameJob>* jobs, bool* folder,
                 std::string* line) {
  std::error_code ec;
  const bool endsLikeFolder = !o.output.empty() && o.output.back() == '/';
  *folder = o.inputs.size() > 1 || endsLikeFolder || fs::is_directory(o.output, ec);
  if (!*folder) {
    jobs->push_back({o.inputs.front(), o.output});
    return true;
  }
  if (!fs::is_directory(o.output, ec)) {
    // A new folder only when asked for plainly, so that a stray argument does not make one.
    if (fs::exists(o.output, ec) || !endsLikeFolder) {
      *line = "shadowfx: " + o.output + (fs::exists(o.output, ec) ? ": is not a folder" : ": no such folder") +
              "; several inputs need a folder as output (end it with / to create it)";
      return false;
    }
  }
  std::map<std::string, std::string> taken;  // output -> input
  for (const std::string& input : o.inputs) {
    const std::string output = (fs::path(o.output) / fs::path(input).stem()).string() + ".png";
    auto [it, fresh] = taken.emplace(fs::path(output).lexically_normal().string(), input);
    if (!fresh) {
      *line = "shadowfx: " + input + ": its output " + output + " is also that of " + it->second;
      return false;
    }
    jobs->push_back({input, output});
  }
  return true;
}

}  // namespace

int RunRender(const RenderOptions& o) {
  interrupt::Install();
  std::vector<FrameJob> jobs;
  bool folder = false;
  std::string line;
  if (!PlanOutputs(o, &jobs, &folder, &line)) return Error(line, kExitUsage);

  std::unique_ptr<hostsim::Module> module = LoadModule(o.modulePath, &line);
  if (!module) return Error(line, kExitFailed);

  FrameSettings settings;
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
    if (!ResolveControls(o.controls, host.params, session.DeclaredDefaults(), &settings.controls,
                         &what, &cause))
      return Error("shadowfx: " + what + ": " + cause, kExitUsage);
  }
  settings.quality = o.quality;
  settings.downsample = o.downsample;
  settings.composite = o.composite;
  settings.background = o.background;
  settings.compression = o.compression;
  // The cores shared out among the frames rendered at a time.
  const int frames = std::max(1, std::min(o.jobs, int(jobs.size())));
  settings.threads = std::max(1, hostsim::HardwareThreads() / frames);

  if (folder) {
    std::error_code ec;
    fs::create_directories(o.output, ec);
    if (ec) return Error("shadowfx: " + o.output + ": cannot create folder: " + ec.message(), kExitFailed);
  }

  ProgressDisplay progress(isatty(STDERR_FILENO) != 0, int(jobs.size()));
  const BatchResult result = RunBatch(*module, jobs, settings, o.jobs, progress);
  progress.Clear();
  if (result.interrupted) return Error("interrupted", kExitInterrupted);
  return result.failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace shadowfx
