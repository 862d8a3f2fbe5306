#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "cli/effect_setup.h"
#include "cli/interrupt.h"

namespace shadowfx {
namespace {

struct Shared {
  const hostsim::Module& module;
  const std::vector<FrameJob>& jobs;
  const FrameSettings& settings;
  ProgressDisplay& progress;
  std::atomic<size_t> next{0};
  std::atomic<int> done{0};  // frames that reached an outcome
  std::atomic<int> failed{0};
  std::atomic<bool> interrupted{false};
};

void Work(Shared& shared, hostsim::Host& host, int slot) {
  host.Activate();
  // A host that renders for a user: no poisoning of new memory, its services on threads.
  host.poisonNewMemory = false;
  host.serviceThreads = shared.settings.threads;
  ProgressDisplay::Slot progressSlot{&shared.progress, slot};
  host.progressObserver = ProgressDisplay::Observe;
  host.progressUser = &progressSlot;

  hostsim::Session session(host, shared.module);
  std::string cause;
  if (!StartEffect(session, &cause)) {
    shared.progress.Print(stderr, "shadowfx: " + shared.module.path() + ": " + cause);
    return;
  }
  while (!interrupt::Requested()) {
    const size_t index = shared.next.fetch_add(1);
    if (index >= shared.jobs.size()) break;
    shared.progress.Start(slot);
    const FrameOutcome outcome = RenderFrameJob(session, shared.jobs[index], shared.settings);
    shared.progress.Finish(slot);
    if (outcome.status == FrameOutcome::Status::Interrupted) {
      shared.interrupted.store(true);
      break;
    }
    shared.done.fetch_add(1);
    if (outcome.status == FrameOutcome::Status::Failed) {
      shared.failed.fetch_add(1);
      shared.progress.Print(stderr, outcome.line);
    } else {
      shared.progress.Print(stdout, outcome.line);
    }
  }
  if (ErrCode err = session.GlobalSetdown()) {
    shared.progress.Print(stderr, "shadowfx: " + shared.module.path() +
                                      ": global setdown failed: " + ModuleMessage(host, err));
    shared.failed.fetch_add(1);
  }
  host.progressObserver = nullptr;
  host.progressUser = nullptr;
}

}  // namespace

BatchResult RunBatch(const hostsim::Module& module, const std::vector<FrameJob>& jobs,
                     const FrameSettings& settings, int threads, ProgressDisplay& progress) {
  Shared shared{module, jobs, settings, progress};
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

  BatchResult result;
  result.interrupted = shared.interrupted.load() || interrupt::Requested();
  result.failed = shared.failed.load() + (int(jobs.size()) - shared.done.load());
  return result;
}

}  // namespace shadowfx
