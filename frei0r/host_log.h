// Where a line for the user goes: the host's own log. ffmpeg and melt show stderr; on Windows
// the GUI hosts (Shotcut, Kdenlive) have no console, and a process with MLT in it gets the
// line through MLT's log, which such a host keeps where it keeps MLT's own messages.
#pragma once

#include <string>

namespace shadowfx_frei0r {

// line, without its newline, to the host's log: stderr; on Windows MLT's log (as a warning)
// in place of stderr when the process holds MLT, and the system's debug output besides.
void WriteHostLog(const std::string& line);

}  // namespace shadowfx_frei0r
