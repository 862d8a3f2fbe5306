// GIMP's progress bar over the steps of a run (reading the layer, rendering, writing the
// shadow), each with its share of the bar. The module's progress is relayed while it
// renders; a refused update means GIMP no longer follows the run, and stops it.
#pragma once

#include <mutex>
#include <string>

#include "hostsim/host.h"

namespace shadowfx_gimp {

class RunProgress {
 public:
  RunProgress(hostsim::Host& host, const std::string& title);
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // The next step takes this share of the bar (the shares of a run add up to 1).
  void Step(double share);
  // How far the current step is, 0 to 1; false once the run was stopped.
  bool Report(double fraction);
  bool stopped() const { return stopped_; }

 private:
  static void Relay(void* user, int32_t done, int32_t total);
  hostsim::Host& host_;
  bool shown_ = false;
  bool stopped_ = false;
  double from_ = 0, share_ = 0;
  int lastPermille_ = -1;
  // The module's progress may come from the host's worker threads, one call at a time
  // while the calling thread waits; the lock keeps it so.
  std::mutex mutex_;
};

}  // namespace shadowfx_gimp
