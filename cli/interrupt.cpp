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
// A fixed array, as the handler may neither allocate nor lock.
std::atomic<hostsim::Host*> gHosts[kMaxJobs + 1];

extern "C" void OnSignal(int) {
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

}  // namespace

void Install() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

bool Requested() { return gRequested.load(); }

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
