// A stand-in for MLT's library in a test's process: mlt_log keeps what it is given,
// formatted as MLT formats it, with its level, for the test to read back.
#include <cstdarg>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#define FAKE_MLT_EXPORT __declspec(dllexport)
#else
#define FAKE_MLT_EXPORT __attribute__((visibility("default")))
#endif

namespace {
std::string gSaid;
}  // namespace

extern "C" {

FAKE_MLT_EXPORT void mlt_log(void* service, int level, const char* format, ...) {
  // snprintf, not std::to_string, whose table is a unique symbol that would keep the library
  // loaded after a test closes it.
  char text[4096];
  int n = std::snprintf(text, sizeof text, "%s%d ", service == nullptr ? "" : "(service) ", level);
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + n, sizeof text - size_t(n), format, args);
  va_end(args);
  gSaid += text;
}

// Everything logged so far, each entry its level and its text.
FAKE_MLT_EXPORT const char* fake_mlt_said() { return gSaid.c_str(); }

}  // extern "C"
