#include "gimp/run_progress.h"

#include <libgimp/gimp.h>

namespace shadowfx_gimp {

RunProgress::RunProgress(hostsim::Host& host, const std::string& title) : host_(host) {
  // Without a progress bar the run goes on; it cannot be stopped then.
  shown_ = gimp_progress_init(title.c_str());
  host_.progressObserver = Relay;
  host_.progressUser = this;
}

RunProgress::~RunProgress() {
  host_.progressObserver = nullptr;
  host_.progressUser = nullptr;
}

void RunProgress::Step(double share) {
  from_ += share_;
  share_ = share;
}

bool RunProgress::Report(double fraction) {
  if (stopped_) return false;
  if (!shown_) return true;
  // GIMP hears of every tenth of a percent, not of every row.
  const int permille = int((from_ + share_ * fraction) * 1000.0);
  if (permille == lastPermille_) return true;
  lastPermille_ = permille;
  if (!gimp_progress_update(permille / 1000.0)) {
    stopped_ = true;
    host_.RequestStop();
  }
  return !stopped_;
}

void RunProgress::Relay(void* user, int32_t done, int32_t total) {
  auto* self = static_cast<RunProgress*>(user);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->Report(total > 0 ? double(done) / total : 1.0);
}

}  // namespace shadowfx_gimp
