// AddParam: the host keeps its own copy of each declared control.
#include "hostsim/host_impl.h"

namespace hostsim::callbacks {

ErrCode AddParam(EffectRef ref, int32_t, const ParamDef* def) {
  Host* host = HostOf(ref);
  if (host == nullptr) return kErrBadParam;
  if (ErrCode fault = 0; host->impl->Hit(Callback::AddParam, &fault)) return fault;
  if (def == nullptr) return kErrBadParam;
  host->params.push_back(*def);
  return 0;
}

}  // namespace hostsim::callbacks
