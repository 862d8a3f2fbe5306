// Ctrl-C (and SIGTERM, SIGHUP): every host rendering at that moment is asked to stop, through its
// Progress and Iterate, so the render returns cleanly and no half-written file remains. A signal
// ignored when the program started (nohup, trap '' HUP) stays ignored.
#pragma once

#include <csignal>

#include "hostsim/host.h"

namespace shadowfx::interrupt {

void Install();
bool Requested();
// The first stop signal that came, or 0.
int Signal();
// The exit code after a stop: 128 + the signal's number, as shells and schedulers read it.
int ExitCode();
// The stop signals not ignored when the program started, for a caller that waits for them.
sigset_t StopSignals();

// A host that a signal asks to stop while it is watched (asked at once if one already
// came). The host must outlive Unwatch. Returns the slot, or -1 when every slot is taken.
int Watch(hostsim::Host* host);
void Unwatch(int slot);

// Keeps the signals off the calling thread, and off threads it starts, while alive, so
// that the handler runs on the thread that owns the watched hosts.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace shadowfx::interrupt
