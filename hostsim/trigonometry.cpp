// Cos and Sin: the standard library's unless a test puts in a host's own.
#include <cmath>

#include "hostsim/host_impl.h"

namespace hostsim::callbacks {

double Cos(double radians) {
  Host* host = Host::Current();
  if (host != nullptr && host->cosFn != nullptr) return host->cosFn(radians);
  return std::cos(radians);
}

double Sin(double radians) {
  Host* host = Host::Current();
  if (host != nullptr && host->sinFn != nullptr) return host->sinFn(radians);
  return std::sin(radians);
}

}  // namespace hostsim::callbacks
