// The end of a batch on stderr: what became of its frames, how long it took, and each
// failure again, so that none scrolls away unseen in a long run.
#pragma once

#include <string>
#include <vector>

namespace shadowfx {

struct RunCounts {
  int frames = 0;   // frames of this run (of this shard)
  int written = 0;
  int failed = 0;
  int skipped = 0;  // kept as they were (--skip-existing)
};

// "12 frames in 3.4 s: 10 written, 1 failed, 1 skipped", with ", 3 not rendered" when
// some frames reached no outcome (an interruption).
std::string SummaryLine(const RunCounts& counts, double seconds);

// "0.4 s", "59.9 s", "1 min 05 s", "2 h 03 min".
std::string FormatDuration(double seconds);

// The summary and then the failure lines, each a line of its own.
std::vector<std::string> SummaryLines(const RunCounts& counts, double seconds,
                                      const std::vector<std::string>& failures);

}  // namespace shadowfx
