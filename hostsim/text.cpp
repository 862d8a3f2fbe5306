// FormatText and CopyText: write into the module's buffers, cut to their capacity.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hostsim/host_impl.h"

namespace hostsim::callbacks {

ErrCode FormatText(char* buffer, int32_t capacity, const char* format, ...) {
  if (capacity <= 0) return 0;
  if (buffer == nullptr || format == nullptr) return kErrBadParam;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size_t(capacity), format, args);
  va_end(args);
  // Some runtimes leave a cut text unterminated.
  if (n < 0) buffer[0] = '\0';
  if (n >= capacity) buffer[capacity - 1] = '\0';
  return 0;
}

ErrCode CopyText(char* buffer, int32_t capacity, const char* text) {
  if (capacity <= 0) return 0;
  if (buffer == nullptr) return kErrBadParam;
  if (text == nullptr) text = "";
  const size_t n = std::min(std::strlen(text), size_t(capacity) - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return 0;
}

}  // namespace hostsim::callbacks
