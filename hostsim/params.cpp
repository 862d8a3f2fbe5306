// AddParam: the host keeps its own copy of each declared control.
#include <cstring>

#include "hostsim/host_impl.h"

namespace hostsim::callbacks {

ErrCode AddParam(EffectRef ref, int32_t index, const ParamDef* def) {
  Host* host = HostOf(ref);
  if (host == nullptr) return kErrBadParam;
  if (ErrCode fault = 0; host->impl->Hit(Callback::AddParam, &fault)) return fault;
  // -1 appends, the only index an effect may ask for; the name is read as a text of its field.
  if (def == nullptr || index != -1 || memchr(def->name, 0, sizeof def->name) == nullptr) return kErrBadParam;
  host->params.push_back(*def);
  return 0;
}

}  // namespace hostsim::callbacks
