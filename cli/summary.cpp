/*
 * Turns a batch's counts and duration into lines of text, the totals first and the failure lines
 * after them, unchanged and in the order given. The unit of a duration is chosen after rounding,
 * so that no field shows 60.
 */
#include "cli/summary.h"

#include <cmath>

namespace shadowfx {
namespace {

std::string TwoDigits(long long n) {
  std::string digits = std::to_string(n);
  if (digits.size() < 2) digits.insert(digits.begin(), '0');
  return digits;
}

}  // namespace

std::string FormatDuration(double seconds) {
  // Written as a negation so that NaN becomes 0 as well as negative values.
  if (!(seconds >= 0)) seconds = 0;
  const long long tenths = std::llround(seconds * 10);
  // 59.96 s rounds to 600 tenths and so goes on to "1 min 00 s".
  if (tenths < 600) return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  const long long whole = std::llround(seconds);
  if (whole < 3600) return std::to_string(whole / 60) + " min " + TwoDigits(whole % 60) + " s";
  // From an hour on, leftover seconds are dropped, not rounded: 3725 s is 62 minutes, "1 h 02
  // min".
  const long long minutes = whole / 60;
  return std::to_string(minutes / 60) + " h " + TwoDigits(minutes % 60) + " min";
}

std::string SummaryLine(const RunCounts& c, double seconds) {
  std::string line = std::to_string(c.frames) + (c.frames == 1 ? " frame" : " frames") + " in " +
                     FormatDuration(seconds) + ": " + std::to_string(c.written) + " written, " +
                     std::to_string(c.failed) + " failed, " + std::to_string(c.skipped) + " skipped";
  const int rest = c.frames - c.written - c.failed - c.skipped;
  if (rest > 0) line += ", " + std::to_string(rest) + " not rendered";
  return line;
}

std::vector<std::string> SummaryLines(const RunCounts& counts, double seconds,
                                      const std::vector<std::string>& failures) {
  std::vector<std::string> lines = {"shadowfx: " + SummaryLine(counts, seconds)};
  lines.insert(lines.end(), failures.begin(), failures.end());
  return lines;
}

}  // namespace shadowfx
