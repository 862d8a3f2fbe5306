// The progress bar: what it draws for frames started, advanced and finished on several
// slots at once, read back from the stream it draws on.
#if defined(SHADOWFX_CLI_PATH)

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/progress.h"

namespace {

using shadowfx::ProgressDisplay;

struct Draw {
  int percent;
  int frames;  // done, as shown; -1 when the bar shows no count
};

// Every bar drawn, in order: "\r[" 32 marks "] NN%", then "  K/N frames" when there is a
// count, then "\033[K".
std::vector<Draw> Draws(const std::string& shown) {
  std::vector<Draw> draws;
  for (size_t at = shown.find("\r["); at != std::string::npos; at = shown.find("\r[", at + 1)) {
    const size_t end = shown.find("\033[K", at);
    if (end == std::string::npos || end < at + 35 || shown[at + 34] != ']') continue;
    const std::string bar = shown.substr(at + 35, end - at - 35);
    Draw d{-1, -1};
    int total = 0;
    if (std::sscanf(bar.c_str(), "%d%%  %d/%d frames", &d.percent, &d.frames, &total) < 1) continue;
    if (total == 0) d.frames = -1;
    draws.push_back(d);
  }
  return draws;
}

// A stream into memory, for the display to draw on.
class Screen {
 public:
  Screen() : stream_(open_memstream(&data_, &size_)) {}
  ~Screen() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() const { return stream_; }
  std::string Shown() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* stream_;
};

TEST(ProgressDisplay, ThePercentageRisesWithTheFramesAndNeverRunsAhead) {
  Screen screen;
  {
    ProgressDisplay progress(screen.stream(), 3, 0);
    // Two slots, frames of uneven length, one reporting its end before it finishes.
    progress.Start(0);
    progress.Update(0, 0.25);
    progress.Start(1);
    progress.Update(1, 0.5);
    progress.Update(0, 1.0);
    progress.Update(1, 0.75);
    progress.Finish(0);
    progress.Start(0);
    progress.Update(0, 0.1);
    progress.Update(1, 1.0);
    progress.Finish(1);
    progress.Update(0, 0.9);
    progress.Finish(0);
  }
  const std::vector<Draw> draws = Draws(screen.Shown());
  ASSERT_GE(draws.size(), 8u);
  for (size_t i = 0; i < draws.size(); ++i) {
    SCOPED_TRACE("draw " + std::to_string(i));
    const Draw& d = draws[i];
    EXPECT_LT(d.frames, 3);                    // the full count ends the bar
    EXPECT_GE(d.percent, d.frames * 100 / 3);  // done frames are counted whole...
    EXPECT_LT(d.percent, 100);                 // ...and nothing is whole before the end
    if (i > 0) {
      EXPECT_GE(d.percent, draws[i - 1].percent);
      EXPECT_GE(d.frames, draws[i - 1].frames);
    }
  }
  // A quarter and a half of two of the three frames.
  EXPECT_EQ(draws[1].percent, 25);
  // A frame at its last row is not yet done.
  EXPECT_EQ(draws[2].frames, 0);
  EXPECT_EQ(draws[2].percent, (999 + 500) / 30);
}

TEST(ProgressDisplay, OneFrameShowsNoCountAndLinesClearTheBar) {
  Screen screen;
  {
    ProgressDisplay progress(screen.stream(), 1, 0);
    progress.Start(0);
    progress.Update(0, 0.5);
    progress.Print(screen.stream(), "out.png: 10x10, origin 5,5");
    progress.Update(0, 0.75);
    progress.Finish(0);
  }
  const std::string shown = screen.Shown();
  const std::vector<Draw> draws = Draws(shown);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].percent, 50);
  EXPECT_EQ(draws[1].percent, 75);
  for (const Draw& d : draws) EXPECT_EQ(d.frames, -1);
  // The line starts on a cleared row, and the bar is gone at the end.
  EXPECT_NE(shown.find("\r\033[Kout.png: 10x10, origin 5,5\n"), std::string::npos);
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");
}

// A terminal that takes no escapes (TERM=dumb) gets the same bar, cleared with spaces.
TEST(ProgressDisplay, WithoutEscapesTheBarIsClearedWithSpaces) {
  Screen screen;
  {
    ProgressDisplay progress(screen.stream(), 12, 0, /*escapes=*/false);
    progress.Start(0);
    progress.Update(0, 0.5);
    progress.Print(screen.stream(), "out.png: 10x10, origin 5,5");
    for (int i = 0; i < 12; ++i) {
      progress.Start(0);
      progress.Finish(0);
    }
  }
  const std::string shown = screen.Shown();
  EXPECT_EQ(shown.find('\033'), std::string::npos);
  const std::string bar = "[#" + std::string(31, '.') + "]   4%  0/12 frames";
  std::string printed = "\r" + bar + "\r";
  printed.append(bar.size(), ' ').append("\rout.png: 10x10, origin 5,5\n");
  EXPECT_NE(shown.find(printed), std::string::npos) << shown;
  // The last bar drawn, 11 of 12, is covered at the end.
  const std::string last = "11/12 frames";
  const size_t at = shown.rfind(last);
  ASSERT_NE(at, std::string::npos);
  const size_t width = at + last.size() - shown.rfind('\r', at) - 1;
  std::string cleared(width + 2, ' ');
  cleared.front() = cleared.back() = '\r';
  EXPECT_EQ(shown.substr(at + last.size()), cleared);
}

TEST(ProgressDisplay, EscapesGoToTerminalsThatTakeThem) {
  const char* saved = std::getenv("TERM");
  const std::string before = saved != nullptr ? saved : "";
  const struct {
    const char* term;  // null: unset
    bool escapes;
  } cases[] = {{"xterm-256color", true}, {"linux", true}, {"dumb", false}, {"", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term != nullptr ? c.term : "unset");
    if (c.term != nullptr) setenv("TERM", c.term, 1);
    else unsetenv("TERM");
    EXPECT_EQ(shadowfx::TerminalTakesEscapes(), c.escapes);
  }
  if (saved != nullptr) setenv("TERM", before.c_str(), 1);
  else unsetenv("TERM");
}

TEST(ProgressDisplay, DrawsNothingWithoutAStream) {
  ProgressDisplay progress(nullptr, 2, 0);
  progress.Start(0);
  progress.Update(0, 0.5);
  progress.Finish(0);  // and does not crash
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(ProgressDisplay, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
