// The registration callback: copies what the module describes while the call lasts,
// since its texts are valid only until the callback returns.
#include "hostsim/host_impl.h"

namespace hostsim::callbacks {

ErrCode RegisterEffect(void* hostRef, const char* nameKey, const char* matchName,
                       const char* categoryKey, const char* entryPoint, uint32_t kind,
                       int32_t number1, int32_t number2, uint32_t options) {
  auto* ctx = static_cast<RegistrationContext*>(hostRef);
  if (ctx == nullptr || ctx->host == nullptr) return kErrBadParam;
  if (ErrCode fault = 0; ctx->host->impl->Hit(Callback::RegisterEffect, &fault)) return fault;
  if (ctx->out != nullptr) {
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    ctx->out->push_back({text(nameKey), text(matchName), text(categoryKey), text(entryPoint),
                         kind, number1, number2, options});
  }
  return 0;
}

}  // namespace hostsim::callbacks
