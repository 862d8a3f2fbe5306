#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "effect/effect_setup.h"
#include "cli/interrupt.h"

namespace shadowfx {
namespace {

struct Shared {
  const hostsim::Module& module;
  const std::vector<FrameJob>& jobs;
  const JobSettings& settings;
  MemoryBudget& budget;
  ProgressDisplay& progress;
  std::atomic<size_t> next{0};
  std::atomic<int> done{0};  // frames that reached an outcome
  std::atomic<int> failed{0};
  std::atomic<int> written{0};
  std::atomic<bool> interrupted{false};

  // Outcomes wait here until every frame before them has been printed.
  std::mutex order{};
  std::vector<std::optional<FrameOutcome>> outcomes{jobs.size()};
  size_t printed = 0;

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
    const bool toStdout = o.status == FrameOutcome::Status::Done && jobs[index].output != "-";
    progress.Print(toStdout ? stdout : stderr, o.line);
    outcomes[index]->line.clear();
  }
};

void Work(Shared& shared, hostsim::Host& host, int slot) {
  host.Activate();
  // A host that renders for a user: no poisoning of new memory, its services on threads.
  host.poisonNewMemory = false;
  host.serviceThreads = shared.settings.threads;
  hostsim::Session session(host, shared.module);
  std::string cause;
  if (!StartEffect(session, &cause)) {
    shared.progress.Print(stderr, "shadowfx: " + shared.module.path() + ": " + cause);
    return;
  }
  const FrameProgress report = [&](double fraction) { shared.progress.Update(slot, fraction); };
  FrameShape lastShape;
  while (!interrupt::Requested()) {
    const size_t index = shared.next.fetch_add(1);
    if (index >= shared.jobs.size()) break;
    shared.progress.Start(slot);
    FrameOutcome outcome =
        RenderFrameJob(session, shared.jobs[index], shared.settings, shared.budget, report, &lastShape);
    if (outcome.status == FrameOutcome::Status::Interrupted) {
      shared.progress.Finish(slot, false);
      shared.interrupted.store(true);
      break;
    }
    shared.progress.Finish(slot, true);
    shared.done.fetch_add(1);
    (outcome.status == FrameOutcome::Status::Failed ? shared.failed : shared.written).fetch_add(1);
    shared.Publish(index, std::move(outcome));
  }
  if (ErrCode err = session.GlobalSetdown()) {
    shared.progress.Print(stderr, "shadowfx: " + shared.module.path() +
                                      ": global setdown failed: " + ModuleMessage(host, err));
    shared.failed.fetch_add(1);
  }
}

}  // namespace

BatchResult RunBatch(const hostsim::Module& module, const std::vector<FrameJob>& jobs,
                     const JobSettings& settings, int threads, MemoryBudget& budget,
                     ProgressDisplay& progress) {
  Shared shared{module, jobs, settings, budget, progress};
  const int count = std::clamp(threads, 1, std::min(kMaxJobs, int(std::max<size_t>(1, jobs.size()))));

  // The hosts belong to this thread, which is the one the signal handler runs on, so none
  // can disappear while the handler asks it to stop.
  std::vector<std::unique_ptr<hostsim::Host>> hosts;
  std::vector<int> slots;
  for (int i = 0; i < count; ++i) {
    hosts.push_back(std::make_unique<hostsim::Host>());
    slots.push_back(interrupt::Watch(hosts.back().get()));
  }
  std::vector<std::thread> workers;
  {
    interrupt::SignalsBlocked blocked;
    for (int i = 0; i < count; ++i)
      workers.emplace_back(Work, std::ref(shared), std::ref(*hosts[size_t(i)]), i);
  }
  for (std::thread& t : workers) t.join();
  for (int slot : slots) interrupt::Unwatch(slot);
  shared.PrintRest();

  BatchResult result;
  result.interrupted = shared.interrupted.load() || interrupt::Requested();
  result.written = shared.written.load();
  result.failed = shared.failed.load() + (int(jobs.size()) - shared.done.load());
  return result;
}

}  // namespace shadowfx
