#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "effect/effect_setup.h"
#include "effect/frame_bands.h"
#include "cli/interrupt.h"
#include "cli/output_file.h"
#include "hostsim/worker_pool.h"

namespace shadowfx {
namespace {

struct Shared {
  const hostsim::Module& module;
  const std::vector<FrameJob>& jobs;
  const JobSettings& settings;
  MemoryBudget& budget;
  ProgressDisplay& progress;
  const bool quiet;
  std::atomic<size_t> next{0};
  std::atomic<int> done{0};  // frames that reached an outcome
  std::atomic<int> failed{0};
  std::atomic<int> written{0};
  std::atomic<int> skipped{0};
  std::atomic<int> moduleFailures{0};
  std::atomic<bool> interrupted{false};

  // Outcomes wait here until every frame before them has been printed.
  std::mutex order{};
  std::vector<std::optional<FrameOutcome>> outcomes{jobs.size()};
  size_t printed = 0;
  std::vector<std::string> failures{};  // frames' in input order, then the sessions'
  std::vector<std::string> sessionFailures{};

  // A session's own failure, outside the frames' order.
  void SessionFailed(const std::string& line) {
    moduleFailures.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(order);
      sessionFailures.push_back(line);
    }
    progress.Print(stderr, line);
  }

  void Publish(size_t index, FrameOutcome outcome) {
    std::lock_guard<std::mutex> lock(order);
    outcomes[index] = std::move(outcome);
    for (; printed < outcomes.size() && outcomes[printed]; ++printed) PrintLocked(printed);
  }

  // After a stop, the lines of frames that finished behind one that did not.
  void PrintRest() {
    std::lock_guard<std::mutex> lock(order);
    for (; printed < outcomes.size(); ++printed)
      if (outcomes[printed]) PrintLocked(printed);
  }

  void PrintLocked(size_t index) {
    const FrameOutcome& o = *outcomes[index];
    const bool done = o.status == FrameOutcome::Status::Done;
    if (o.status == FrameOutcome::Status::Failed) failures.push_back(o.line);
    if (!o.warning.empty()) progress.Print(stderr, o.warning);
    // With the image on standard output ("-", /dev/stdout) its lines go to stderr.
    if (!o.line.empty() && !(done && quiet))
      progress.Print(done && !IsStandardOutput(jobs[index].output) ? stdout : stderr, o.line);
    outcomes[index]->line.clear();
  }
};

void Work(Shared& shared, hostsim::Host& host, FrameBands& bands, int slot) {
  host.Activate();
  // A host that renders for a user: no poisoning of new memory, its services on threads.
  host.poisonNewMemory = false;
  host.serviceThreads = shared.settings.threads;
  hostsim::Session session(host, shared.module);
  std::string cause;
  if (!StartEffect(session, &cause)) {
    shared.SessionFailed("shadowfx: " + shared.module.path() + ": " + cause);
    return;
  }
  const FrameProgress report = [&](double fraction) { shared.progress.Update(slot, fraction); };
  FrameSlot kept;
  // Frames another run was writing when this thread came to them, waited for at the end.
  std::vector<size_t> elsewhere;
  size_t waited = 0;
  while (!interrupt::Requested()) {
    size_t index = shared.next.fetch_add(1);
    const bool waiting = index >= shared.jobs.size();
    if (waiting && waited == elsewhere.size()) break;
    if (waiting) index = elsewhere[waited++];
    shared.progress.Start(slot);
    FrameOutcome outcome = RenderFrameJob(session, shared.jobs[index], shared.settings, shared.budget, report,
                                          &kept, &bands, index + 1 == shared.jobs.size(), waiting);
    if (outcome.status == FrameOutcome::Status::Elsewhere) {
      shared.progress.Finish(slot, false);
      elsewhere.push_back(index);
      continue;
    }
    if (outcome.status == FrameOutcome::Status::Interrupted) {
      shared.progress.Finish(slot, false);
      shared.interrupted.store(true);
      break;
    }
    shared.progress.Finish(slot, true);
    shared.done.fetch_add(1);
    (outcome.status == FrameOutcome::Status::Failed    ? shared.failed
     : outcome.status == FrameOutcome::Status::Skipped ? shared.skipped
                                                       : shared.written)
        .fetch_add(1);
    shared.Publish(index, std::move(outcome));
  }
  kept.Release();
  if (ErrCode err = session.GlobalSetdown())
    shared.SessionFailed("shadowfx: " + shared.module.path() + ": global setdown failed: " +
                         ModuleMessage(host, err));
  if (!bands.Stop(&cause)) shared.SessionFailed("shadowfx: " + shared.module.path() + ": " + cause);
}

}  // namespace

BatchResult RunBatch(const hostsim::Module& module, const std::vector<FrameJob>& jobs,
                     const JobSettings& settings, int threads, MemoryBudget& budget,
                     ProgressDisplay& progress, bool quiet) {
  Shared shared{module, jobs, settings, budget, progress, quiet};
  // Frames at a time, each on a thread of the host's pool and never more than there are
  // cores: the frames and their bands, services and encoding share those threads.
  const int count = std::clamp(threads, 1, std::min({kMaxJobs, int(std::max<size_t>(1, jobs.size())),
                                                      hostsim::HardwareThreads()}));

  // The hosts belong to this thread, which is the one the signal handler runs on (the
  // pool's threads take no signals), so none can disappear while the handler asks it to
  // stop.
  std::vector<std::unique_ptr<hostsim::Host>> hosts;
  std::vector<std::unique_ptr<FrameBands>> bands;
  std::vector<int> slots;
  for (int i = 0; i < count; ++i) {
    hosts.push_back(std::make_unique<hostsim::Host>());
    bands.push_back(std::make_unique<FrameBands>(module));
    slots.push_back(interrupt::Watch(hosts.back().get()));
  }
  {
    // Made here, before any frame, with signals blocked for them from their first moment.
    interrupt::SignalsBlocked blocked;
    hostsim::IdleThreads();
  }
  hostsim::RunPieces(
      count, count, [&](int64_t i) { Work(shared, *hosts[size_t(i)], *bands[size_t(i)], int(i)); },
      /*longPieces=*/true);
  bands.clear();
  for (int slot : slots) interrupt::Unwatch(slot);
  shared.PrintRest();

  BatchResult result;
  result.interrupted = shared.interrupted.load() || interrupt::Requested();
  result.written = shared.written.load();
  result.failed = shared.failed.load();
  result.skipped = shared.skipped.load();
  result.notRendered = int(jobs.size()) - shared.done.load();
  result.moduleFailures = shared.moduleFailures.load();
  result.failures = std::move(shared.failures);
  result.failures.insert(result.failures.end(), shared.sessionFailures.begin(), shared.sessionFailures.end());
  return result;
}

}  // namespace shadowfx
