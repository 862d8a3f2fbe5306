// The progress bar on a terminal, fed by the module's Progress calls, and the lines the
// program prints while it is shown.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/options.h"

namespace shadowfx {

class ProgressDisplay {
 public:
  // Draws on bar (stderr when it is a terminal; null: shows nothing), at most once per
  // redrawNanoseconds. frames: how many the run renders. Without escapes (a terminal that
  // takes none: TerminalTakesEscapes) the bar is cleared with spaces.
  ProgressDisplay(std::FILE* bar, int frames, int64_t redrawNanoseconds = 50'000'000, bool escapes = true);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // A frame runs on slot (one per thread) from Start to Finish; fraction of it done, 0 to 1
  // (reading, rendering and writing). Finish(slot, false) for a frame that was not done.
  void Start(int slot);
  void Update(int slot, double fraction);
  void Finish(int slot, bool done = true);
  // Prints one line (a newline is added) without tearing the bar.
  void Print(std::FILE* stream, const std::string& line);
  // Removes the bar; later updates draw it again.
  void Clear();

 private:
  void DrawLocked();
  void ClearLocked();

  std::FILE* const bar_;
  const int frames_;
  const int64_t redraw_;
  std::atomic<int> finished_{0};
  std::atomic<int> permille_[kMaxJobs];  // per slot, below 1000 while running; -1 when idle
  std::atomic<int64_t> lastDraw_{0};     // steady clock, nanoseconds
  const bool escapes_;
  std::mutex mutex_;
  bool shown_ = false;
  size_t shownWidth_ = 0;  // characters of the bar on screen
};

// Whether the terminal that TERM names takes ANSI escapes: not "dumb", nor unset.
bool TerminalTakesEscapes();

}  // namespace shadowfx
