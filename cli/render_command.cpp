// shadowfx render: plan the outputs, load the module once, check the controls against its
// declarations, render every frame (of this shard) within the memory budget, sum it up.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>

#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/frame_numbers.h"
#include "cli/output_names.h"
#include "cli/quoted_name.h"
#include "cli/summary.h"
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

// Names in the order people number them: a run of digits compares by its value, so 9.png
// comes before 10.png; equal values with fewer leading zeros first; the rest byte by byte.
bool NaturalLess(const std::string& a, const std::string& b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      const size_t ri = i, rj = j;
      while (i < a.size() && digit(a[i])) ++i;
      while (j < b.size() && digit(b[j])) ++j;
      size_t zi = ri, zj = rj;
      while (zi + 1 < i && a[zi] == '0') ++zi;
      while (zj + 1 < j && b[zj] == '0') ++zj;
      const std::string_view va(a.data() + zi, i - zi), vb(b.data() + zj, j - zj);
      if (va.size() != vb.size()) return va.size() < vb.size();
      if (va != vb) return va < vb;
      if (zi - ri != zj - rj) return zi - ri < zj - rj;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// A folder stands for the PNG files in it, hidden ones left out (such as the ._ files
// other systems leave), in natural order. *folderGiven when one was.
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
        const std::string name = entry.path().filename().string();
        if (IsPngName(name) && name[0] != '.' && !entry.is_directory(kind))
          names.push_back(entry.path().string());
      }
      if (ec) {
        *line = "shadowfx: " + QuotedName(input) + ": cannot read the folder: " + ec.message();
        return false;
      }
      if (names.empty()) {
        *line = "shadowfx: " + QuotedName(input) + ": is a directory without any *.png file";
        return false;
      }
      std::sort(names.begin(), names.end(), NaturalLess);
      inputs->insert(inputs->end(), names.begin(), names.end());
      *folderGiven = true;
      continue;
    }
    inputs->push_back(input);
  }
  return true;
}

enum class Layout { File, Folder, Pattern };

// Each input's output. Several inputs, a folder among them, or an output that is or ends
// like a folder, put one file per input into that folder, named after the input; a folder
// ending in / is created when missing. An output with a brace is a pattern (output_names.h).
// A batch's names are all checked before any frame is rendered.
bool PlanOutputs(const std::vector<std::string>& inputs, const std::vector<int64_t>& frames,
                 bool folderGiven, const std::string& output, std::vector<FrameJob>* jobs,
                 Layout* layout, std::string* line) {
  std::error_code ec;
  std::vector<std::string> outputs;
  if (IsOutputPattern(output)) {
    *layout = Layout::Pattern;
    OutputPattern pattern;
    std::string cause;
    if (!pattern.Parse(output, &cause)) {
      *line = "shadowfx: " + QuotedName(output) + ": " + cause;
      return false;
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
      const std::string stem = InputStem(inputs[i]);
      if (pattern.UsesStem() && (stem == "." || stem == "..")) {
        *line = "shadowfx: " + QuotedName(inputs[i]) + ": its name has no stem to name an output after";
        return false;
      }
      outputs.push_back(pattern.Expand(inputs[i], frames[i]));
    }
    if (!CheckOutputNames(inputs, outputs, line)) return false;
    for (size_t i = 0; i < inputs.size(); ++i) jobs->push_back({inputs[i], outputs[i], frames[i], {}});
    return true;
  }
  const bool endsLikeFolder = !output.empty() && output.back() == '/';
  const bool folder = inputs.size() > 1 || folderGiven || endsLikeFolder || fs::is_directory(output, ec);
  *layout = folder ? Layout::Folder : Layout::File;
  if (output == "-" && folder) {
    *line = "shadowfx: -: several frames need a folder as output, not standard output";
    return false;
  }
  if (!folder) {
    if (const std::string refusal = OutputRefusal(output); !refusal.empty()) {
      *line = "shadowfx: " + QuotedName(output) + ": " + refusal;
      return false;
    }
    // As a batch's names are checked, so that the mistake has one exit code in every layout.
    if (IsSameFile(inputs.front(), output)) {
      *line = "shadowfx: " + QuotedName(output) + ": is the input file; choose another output";
      return false;
    }
    jobs->push_back({inputs.front(), output, frames.front(), {}});
    return true;
  }
  if (!fs::is_directory(output, ec)) {
    // A new folder only when asked for plainly, so that a stray argument does not make one.
    std::string bare = output;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    const bool exists = fs::exists(fs::symlink_status(bare, ec)) && !fs::is_directory(bare, ec);
    if (exists && endsLikeFolder) {
      *line = "shadowfx: " + QuotedName(output) + ": is not a folder";
      return false;
    }
    if (exists || !endsLikeFolder) {
      // out/shot_%04d.png: a name for each frame, written as other tools write it.
      if (const std::string printf = PrintfField(output); !printf.empty() && !exists) {
        *line = "shadowfx: " + QuotedName(output) + ": " + printf;
        return false;
      }
      *line = "shadowfx: " + QuotedName(output) + (exists ? ": is not a folder" : ": no such folder") +
              "; several inputs need a folder as output (end it with / to create it)";
      return false;
    }
  }
  for (const std::string& input : inputs)
    outputs.push_back((fs::path(output) / InputStem(input)).string() + ".png");
  if (!CheckOutputNames(inputs, outputs, line)) return false;
  for (size_t i = 0; i < inputs.size(); ++i) jobs->push_back({inputs[i], outputs[i], frames[i], {}});
  return true;
}

// Makes the missing folders among these (and above them); *made gets those this run made,
// deepest first.
bool MakeFolders(const std::vector<fs::path>& folders, std::vector<fs::path>* made, std::string* line) {
  std::set<fs::path> fresh;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (fs::path p = fs::absolute(folder, ec).lexically_normal(); !p.empty() && !fs::exists(p, ec);
         p = p.parent_path()) {
      if (p.has_filename()) fresh.insert(p);
      if (p == p.parent_path()) break;
    }
    fs::create_directories(folder, ec);
    if (ec) {
      *line = "shadowfx: " + QuotedName(folder.string()) + ": cannot create folder: " + ec.message();
      return false;
    }
  }
  // A folder's path is longer than that of any folder above it.
  made->assign(fresh.begin(), fresh.end());
  std::sort(made->begin(), made->end(),
            [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
  return true;
}

}  // namespace

int RunRender(const RenderOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  interrupt::Install();
  // A reader that goes away is a write error of that frame, not the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> inputs;
  std::vector<int64_t> frames;
  std::vector<FrameJob> jobs;
  bool folderGiven = false;
  Layout layout = Layout::File;
  std::string line;
  // Frames are numbered, and the names checked, over every input before a shard takes its
  // part, so that each shard sees the run the others see.
  if (!ExpandInputs(o.inputs, &inputs, &folderGiven, &line) ||
      !NumberFrames(inputs, o.frameNumbers, &frames, &line) ||
      !PlanOutputs(inputs, frames, folderGiven, o.output, &jobs, &layout, &line))
    return Error(line, kExitUsage);
  const bool batch = layout == Layout::Folder || inputs.size() > 1;
  const bool sharded = o.shard.count > 1;
  if (sharded)
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [&](const FrameJob& j) { return !InShard(o.shard, j.frame); }),
               jobs.end());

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
    std::vector<int64_t> numbers;
    for (const FrameJob& job : jobs) numbers.push_back(job.frame);
    std::string what;
    if (!ResolveControls(o.controls, host.params, session.DeclaredDefaults(), numbers, &perFrame,
                         &what, &cause))
      return Error("shadowfx: " + OptionLabel(o, what) + ": " + cause, kExitUsage);
  }
  for (size_t i = 0; i < jobs.size(); ++i) jobs[i].controls = perFrame[i];
  JobSettings settings;
  settings.quality = o.quality;
  settings.downsample = o.downsample;
  settings.composite = o.composite;
  settings.background = o.background;
  settings.compression = o.compression;
  settings.skipExisting = o.skipExisting;
  // Every frame may use every core; frames rendered at a time share them as they go.
  const int frameCount = std::max(1, std::min({o.jobs, int(jobs.size()), hostsim::HardwareThreads()}));
  settings.threads = hostsim::HardwareThreads();
  settings.threadShare = std::max(1, hostsim::HardwareThreads() / frameCount);

  std::string source;
  const uint64_t limit = MemoryLimit(o.memoryLimit, &source);
  MemoryBudget budget(limit, source);

  // The folders this run makes, deepest first; none for a shard with no frames.
  std::vector<fs::path> made;
  std::vector<fs::path> folders;
  if (layout == Layout::Folder && !jobs.empty()) folders.push_back(o.output);
  if (layout == Layout::Pattern) {
    std::set<fs::path> parents;
    for (const FrameJob& job : jobs)
      if (fs::path parent = fs::path(job.output).parent_path(); !parent.empty()) parents.insert(parent);
    folders.assign(parents.begin(), parents.end());
  }
  if (!MakeFolders(folders, &made, &line)) return Error(line, kExitFailed);

  ProgressDisplay progress(isatty(STDERR_FILENO) != 0 && !o.quiet ? stderr : nullptr, int(jobs.size()), 50'000'000,
                           TerminalTakesEscapes());
  BatchResult result;
  if (!jobs.empty()) result = RunBatch(*module, jobs, settings, o.jobs, budget, progress, o.quiet);
  result.interrupted = result.interrupted || interrupt::Requested();
  progress.Clear();
  // Nothing was written into the folders this run made: leave none behind (remove takes
  // only an empty one). Shards share their folder, which another may be writing into.
  if (result.written == 0 && !sharded) {
    std::error_code ec;
    for (const fs::path& p : made) fs::remove(p, ec);
  }
  // A single frame says nothing more than its line, unless it was kept: then nothing else would.
  if (!o.quiet && (batch || result.skipped > 0)) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RunCounts counts{int(jobs.size()), result.written, result.failed, result.skipped};
    for (const std::string& l : SummaryLines(counts, seconds, result.failures)) std::fprintf(stderr, "%s\n", l.c_str());
  }
  if (result.interrupted) return Error("shadowfx: interrupted", interrupt::ExitCode());
  return result.ok() ? kExitOk : kExitFailed;
}

}  // namespace shadowfx
