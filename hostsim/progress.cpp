// Progress: the module's reports, and the host's way of asking it to stop.
#include "hostsim/host_impl.h"

namespace hostsim::callbacks {

ErrCode Progress(EffectRef ref, int32_t done, int32_t total) {
  Host* host = HostOf(ref);
  if (host == nullptr) return kErrBadParam;
  Host::Impl& s = *host->impl;
  host->progressLog.push_back({done, total});
  if (host->progressObserver != nullptr) host->progressObserver(host->progressUser, done, total);
  if (ErrCode fault = 0; s.Hit(Callback::Progress, &fault)) return fault;
  ++s.progressCalls;
  if (s.stopAt != 0 && s.progressCalls == s.stopAt) return s.stopCode;
  if (s.StopRequested()) return kErrUserStop;
  return 0;
}

}  // namespace hostsim::callbacks
