// A stand-in for MLT's library in a Windows test's process: mlt_log keeps what it is given,
// formatted as MLT formats it, with its level, for the test to read back.
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
std::string gSaid;
}  // namespace

extern "C" {

__declspec(dllexport) void mlt_log(void* service, int level, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  gSaid += (service == nullptr ? "" : "(service) ") + std::to_string(level) + " " + text;
}

// Everything logged so far, each entry its level and its text.
__declspec(dllexport) const char* fake_mlt_said() { return gSaid.c_str(); }

}  // extern "C"
