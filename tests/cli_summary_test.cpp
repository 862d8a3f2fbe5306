// The end of a batch: one summary line on stderr and each failure again; --quiet leaves the
// errors alone.
#if defined(SHADOWFX_CLI_PATH)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "cli/summary.h"
#include "png/png.h"
#include "tests/support/cli_runner.h"

namespace {

using testcli::Outcome;

TEST(Summary, DurationsReadAsAPersonWouldSayThem) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0.0 s"},           {0.04, "0.0 s"},         {0.26, "0.3 s"},          {59.94, "59.9 s"},
      {59.96, "1 min 00 s"},  {65.4, "1 min 05 s"},    {3599.4, "59 min 59 s"},  {3600, "1 h 00 min"},
      {7380, "2 h 03 min"},   {90061, "25 h 01 min"},  {-1, "0.0 s"},            {std::nan(""), "0.0 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(shadowfx::FormatDuration(c.seconds), c.text) << c.seconds;
}

// The four counts are frames in all, written, failed and skipped. What they leave over is "not
// rendered": 9 - 2 - 1 - 0 = 6. That part is left out when it is 0.
TEST(Summary, CountsEveryOutcomeAndWhatWasNeverRendered) {
  EXPECT_EQ(shadowfx::SummaryLine({6, 4, 1, 1}, 0.42), "6 frames in 0.4 s: 4 written, 1 failed, 1 skipped");
  EXPECT_EQ(shadowfx::SummaryLine({1, 1, 0, 0}, 2), "1 frame in 2.0 s: 1 written, 0 failed, 0 skipped");
  EXPECT_EQ(shadowfx::SummaryLine({9, 2, 1, 0}, 1), "9 frames in 1.0 s: 2 written, 1 failed, 0 skipped, 6 not rendered");
  EXPECT_EQ(shadowfx::SummaryLines({2, 0, 2, 0}, 1, {"shadowfx: a: bad", "shadowfx: b: bad"}),
            (std::vector<std::string>{"shadowfx: 2 frames in 1.0 s: 0 written, 2 failed, 0 skipped",
                                      "shadowfx: a: bad", "shadowfx: b: bad"}));
}

class CliSummary : public testcli::ProgramTest {
 protected:
  CliSummary() : ProgramTest("shadowfx_summary") {}

  // Two readable layers and one file that is no PNG, so that a test can pick a batch that succeeds
  // or one that fails in the middle.
  void SetUp() override {
    ProgramTest::SetUp();
    shadowfx::RgbaImage layer;
    layer.width = 6;
    layer.height = 5;
    layer.pixels.assign(6 * 5 * 4, 200);
    Write("a.png", layer);
    Write("c.png", layer);
    Put("b.png", "not a PNG");
  }
};

TEST_F(CliSummary, ABatchEndsWithTheSummaryAndASingleFrameWithout) {
  const Outcome batch = Shadowfx({"render", "a.png", "c.png", "-o", "out/"});
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.err.rfind("shadowfx: 2 frames in ", 0), 0u) << batch.err;
  // A single newline means that the summary is all of stderr.
  EXPECT_EQ(std::count(batch.err.begin(), batch.err.end(), '\n'), 1) << batch.err;

  const Outcome single = Shadowfx({"render", "a.png", "-o", "one.png"});
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(single.err, "");
  EXPECT_EQ(single.out.rfind("one.png: ", 0), 0u);
}

TEST_F(CliSummary, QuietPrintsTheErrorsOnceAndNothingElse) {
  // stderr a terminal, where the progress bar would be drawn.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const Outcome run = Shadowfx({"render", "a.png", "b.png", "c.png", "-o", "out/", "--quiet"}, {{2, terminal}});
  // With this end closed too, the master's read fails once the buffered output is drained, which
  // ends the loop below; O_NONBLOCK keeps it from hanging in any case.
  close(terminal);
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, size_t(n));
  close(master);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(shown, "shadowfx: b.png: not a PNG file\r\n");  // the terminal's line ending
  // The frame after the failed one is still rendered.
  EXPECT_TRUE(std::filesystem::exists(work / "out/c.png"));
}

}  // namespace

#else

#include <gtest/gtest.h>

// Without the program's path the suite shows up as skipped instead of vanishing from the results.
TEST(CliSummary, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
