// Where a call's time goes, for anyone following a run with G_MESSAGES_DEBUG=shadowfx-gimp:
// "timing PHASE MS" lines, milliseconds since the program was loaded.
#pragma once

namespace shadowfx_gimp {

void TraceTime(const char* phase);

}  // namespace shadowfx_gimp
