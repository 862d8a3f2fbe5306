/*
 * Logs, through GLib at debug level, the time since this program's statics were set up, on a clock
 * that never steps back.
 */
#include "gimp/run_timing.h"

#include <glib.h>

#include <chrono>

namespace shadowfx_gimp {
namespace {

const auto kLoaded = std::chrono::steady_clock::now();

}  // namespace

void TraceTime(const char* phase) {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kLoaded).count();
  g_log("shadowfx-gimp", G_LOG_LEVEL_DEBUG, "timing %s %.1f", phase, ms);
}

}  // namespace shadowfx_gimp
