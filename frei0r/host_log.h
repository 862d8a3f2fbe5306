// Where a line for the user goes: the host's own log. ffmpeg shows stderr; the GUI hosts
// (Shotcut, Kdenlive) started from a desktop show no stderr, and on Windows have no console,
// so a process with MLT in it gets the line through MLT's log, which such a host keeps where
// it keeps MLT's own messages (and melt writes to stderr).
#pragma once

#include <string>

namespace shadowfx_frei0r {

// line, without its newline, to the host's log: MLT's log (as a warning) when the process
// holds MLT, else stderr; on Windows the system's debug output besides.
void WriteHostLog(const std::string& line);

}  // namespace shadowfx_frei0r
