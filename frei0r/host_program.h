// Which program calls the filter. frei0r tells a filter nothing of its host, but the file a
// call comes from says it: ffmpeg's frei0r filter lives in libavfilter, and hands frames whose
// rows may be padded, which the filter must warn about.
#pragma once

namespace shadowfx_frei0r {

enum class HostProgram { Libavfilter, Other };

// The program whose code holds returnAddress (a return address into the caller of a frei0r
// entry point): libavfilter when the shared object it lies in is libavfilter, or defines
// libavfilter's avfilter_version itself (a program with libavfilter linked in). On Windows:
// when the DLL it lies in exports avfilter_version, or it lies in a program named ffmpeg.exe
// or ffplay.exe (their static builds, which export nothing).
HostProgram HostProgramAt(const void* returnAddress);

// The pixels a row of ffmpeg's frames is padded to a multiple of (64 bytes, its widest
// alignment): a frame of a width that is not a multiple reaches the filter skewed.
inline constexpr unsigned kLibavfilterRowPixels = 16;

}  // namespace shadowfx_frei0r
