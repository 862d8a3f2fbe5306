// FormatText and CopyText as a plain host has them: the whole text is written, however
// long, so the module alone keeps it inside its buffer.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hostsim/host_impl.h"

namespace hostsim::callbacks {

ErrCode FormatText(char* buffer, const char* format, ...) {
  if (buffer == nullptr || format == nullptr) return kErrBadParam;
  va_list args;
  va_start(args, format);
  std::vsprintf(buffer, format, args);
  va_end(args);
  return 0;
}

ErrCode CopyText(char* buffer, const char* text) {
  if (buffer == nullptr || text == nullptr) return kErrBadParam;
  std::strcpy(buffer, text);
  return 0;
}

}  // namespace hostsim::callbacks
