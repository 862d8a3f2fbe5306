#include "cli/interrupt.h"

#include <pthread.h>

#include <atomic>

#include "cli/options.h"

namespace shadowfx::interrupt {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<hostsim::Host*>::is_always_lock_free);

// A closed terminal or a dropped connection ends the run as Ctrl-C does, files cleaned up.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> gRequested{false};
std::atomic<int> gSignal{0};
// A fixed array, as the handler may neither allocate nor lock.
std::atomic<hostsim::Host*> gHosts[kMaxJobs + 1];

extern "C" void OnSignal(int signal) {
  int none = 0;
  gSignal.compare_exchange_strong(none, signal);
  gRequested.store(true);
  for (auto& slot : gHosts) {
    if (hostsim::Host* host = slot.load()) host->RequestStop();
  }
}

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

bool IgnoredAtStart(int signal) {
  // The program never sets SIG_IGN on these itself, so what it is now is what it was at start.
  struct sigaction now {};
  return sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

}  // namespace

void Install() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals)
    if (!IgnoredAtStart(signal)) sigaction(signal, &action, nullptr);
}

bool Requested() { return gRequested.load(); }

int Signal() { return gSignal.load(); }

int ExitCode() { return 128 + (Signal() != 0 ? Signal() : SIGINT); }

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals)
    if (!IgnoredAtStart(signal)) sigaddset(&set, signal);
  return set;
}

int Watch(hostsim::Host* host) {
  for (int i = 0; i <= kMaxJobs; ++i) {
    hostsim::Host* expected = nullptr;
    if (gHosts[i].compare_exchange_strong(expected, host)) {
      if (gRequested.load()) host->RequestStop();
      return i;
    }
  }
  return -1;
}

void Unwatch(int slot) {
  if (slot >= 0 && slot <= kMaxJobs) gHosts[slot].store(nullptr);
}

SignalsBlocked::SignalsBlocked() {
  const sigset_t set = Signals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace shadowfx::interrupt
