// Resuming a batch with --skip-existing: a finished output is kept, a run stopped by a
// signal (or killed outright) leaves no file under an output's name that is not whole, and
// the resumed run ends with exactly the files of a run that was never stopped.
#if defined(SHADOWFX_CLI_PATH)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "png/png.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using shadowfx::RgbaImage;
using testcli::Outcome;
using testcli::Slurp;

// A block of varied alpha, different for each seed.
RgbaImage Layer(int32_t w, int32_t h, int seed) {
  RgbaImage image;
  image.width = w;
  image.height = h;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool inside = x > w / 5 && x < w - w / 4 && y > h / 6 && y < h - h / 5;
      image.pixels.insert(image.pixels.end(),
                          {uint8_t(x + seed), uint8_t(y), 40, uint8_t(inside ? 255 : (x * y + seed) % 7 * 9)});
    }
  return image;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CliResume : public testcli::ProgramTest {
 protected:
  CliResume() : ProgramTest("shadowfx_resume") {}

  // layers/f_0.png ... and the files a run that is never stopped writes from them.
  void MakeLayers(int count, int32_t w, int32_t h) {
    fs::create_directory(work / "layers");
    for (int i = 0; i < count; ++i) Write("layers/f_" + std::to_string(i) + ".png", Layer(w + i, h, i));
    std::vector<std::string> args = {"render", "layers", "-o", "full/"};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome run = Shadowfx(args);
    ASSERT_EQ(run.status, 0) << run.err;
    full = Files("full");
    ASSERT_EQ(full.size(), size_t(count));
  }

  Outcome RenderInto(const std::string& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"render", "layers", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return Shadowfx(args);
  }

  // Keyframes, so that a frame rendered with another frame's values would show.
  std::vector<std::string> options = {"--distance", "0=2,5=14", "--blur", "0=1,5=9"};
  std::map<std::string, std::string> full;
};

TEST_F(CliResume, SkipExistingKeepsAnOutputThatIsThereAndRendersTheRest) {
  MakeLayers(3, 20, 14);
  fs::create_directory(work / "out");
  // Whatever a file under an output's name holds, it counts as finished.
  Put("out/f_0.png", "kept as it is");
  fs::create_symlink("f_1-target.png", work / "out/f_1.png");  // leads nowhere yet: rendered
  const Outcome run = RenderInto("out/", {"--skip-existing"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Slurp(work / "out/f_0.png"), "kept as it is");
  EXPECT_EQ(Slurp(work / "out/f_1-target.png"), full["f_1.png"]);
  EXPECT_EQ(Slurp(work / "out/f_2.png"), full["f_2.png"]);
  // Only the frames written have a line.
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_EQ(out.size(), 2u) << run.out;
  EXPECT_EQ(out[0].rfind("out/f_1.png: ", 0), 0u);
  EXPECT_EQ(out[1].rfind("out/f_2.png: ", 0), 0u);
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_NE(err[0].find(": 2 written, 0 failed, 1 skipped"), std::string::npos) << err[0];

  // A single frame kept says so, as no line of its own does.
  const Outcome single = Shadowfx({"render", "layers/f_0.png", "-o", "out/f_0.png", "--skip-existing"});
  EXPECT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(single.out, "");
  EXPECT_NE(single.err.find("1 frame in "), std::string::npos) << single.err;
  EXPECT_NE(single.err.find(": 0 written, 0 failed, 1 skipped\n"), std::string::npos) << single.err;

  // Without the option the file is replaced.
  ASSERT_EQ(RenderInto("out/").status, 0);
  EXPECT_EQ(Slurp(work / "out/f_0.png"), full["f_0.png"]);

  // A FIFO is no finished file: it is always written.
  ASSERT_EQ(mkfifo(At("pipe.png").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = Slurp(work / "pipe.png"); });
  const Outcome piped =
      Shadowfx({"render", "layers/f_0.png", "-o", "pipe.png", "--skip-existing", "--distance", "2", "--blur", "1"});
  // Should the program never have opened it, the reader is let go.
  if (const int release = open(At("pipe.png").c_str(), O_WRONLY | O_NONBLOCK); release >= 0) close(release);
  reader.join();
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(received, full["f_0.png"]);
}

// The stop comes while the program waits for the third frame's bytes: the two before it are
// written, the rest not started. The resumed run renders what is missing with the values
// each frame has in the whole run.
TEST_F(CliResume, AnInterruptedRunThatIsResumedEndsWithTheFilesOfAFullRun) {
  MakeLayers(6, 24, 16);
  const std::string third = Slurp(work / "layers/f_2.png");
  fs::remove(work / "layers/f_2.png");
  ASSERT_EQ(mkfifo(At("layers/f_2.png").c_str(), 0600), 0);
  Outcome stopped;
  std::thread program([&] { stopped = RenderInto("out/", {"--skip-existing", "-j", "1"}); });
  const int fd = open(At("layers/f_2.png").c_str(), O_WRONLY);  // once the program reads it
  ASSERT_GE(fd, 0);
  pid_t pid = 0;
  while ((pid = running.load()) == 0) std::this_thread::yield();
  ASSERT_EQ(kill(pid, SIGINT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The program stops reading at the signal: a write then fails rather than ending the test.
  signal(SIGPIPE, SIG_IGN);
  (void)!write(fd, third.data(), third.size());
  close(fd);
  program.join();
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  const std::vector<std::string> err = Lines(stopped.err);
  ASSERT_EQ(err.size(), 2u) << stopped.err;
  EXPECT_NE(err[0].find(" not rendered"), std::string::npos) << err[0];
  EXPECT_EQ(err[1], "shadowfx: interrupted");
  const std::map<std::string, std::string> partial = Files("out");
  EXPECT_GE(partial.size(), 2u);
  EXPECT_LE(partial.size(), 3u);
  for (const auto& [name, bytes] : partial) EXPECT_EQ(bytes, full[name]) << name;

  fs::remove(work / "layers/f_2.png");
  Put("layers/f_2.png", third);
  const Outcome resumed = RenderInto("out/", {"--skip-existing"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(Lines(resumed.out).size(), 6 - partial.size()) << resumed.out;
  EXPECT_EQ(Files("out"), full);  // hidden temporary files would show here too
}

// Killed outright, the program cannot clean up: a temporary file may stay, hidden, but every
// file under an output's name is whole, and the resumed run completes the set.
TEST_F(CliResume, AKilledRunLeavesNoHalfWrittenOutput) {
  options.push_back("--compression");
  options.push_back("small");  // slower frames, more of them mid-write when the kill comes
  MakeLayers(12, 360, 240);
  Outcome killed;
  std::thread program([&] { killed = RenderInto("out/", {"-j", "2"}); });
  pid_t pid = 0;
  while ((pid = running.load()) == 0) std::this_thread::yield();
  // The kill comes once the first output is there, or not at all if the run ended first.
  for (bool seen = false; !seen && running.load() == pid;) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work / "out", ec))
      seen = seen || e.path().filename().string()[0] != '.';
    if (!seen) std::this_thread::yield();
  }
  if (running.load() == pid) kill(pid, SIGKILL);
  program.join();
  for (const auto& [name, bytes] : Files("out")) {
    if (name[0] == '.') continue;  // a temporary file, never taken for an output
    EXPECT_EQ(bytes, full[name]) << name;
  }

  // The resumed run takes the temporary files the dead one left, and leaves none.
  const Outcome resumed = RenderInto("out/", {"--skip-existing"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(Files("out"), full);
}

// An output's temporary file, .NAME.shadowfx, as another run holds it: locked for as long as
// that run writes it.
struct OtherRun {
  int fd = -1;
  explicit OtherRun(const fs::path& temporary) {
    fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~OtherRun() { End(); }
  void End() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Runs into one folder: what a dead run left is taken over, a frame a live run is writing
// is left to it and waited for at the end (and rendered here if that run dies first), and
// nothing else in the folder is touched.
TEST_F(CliResume, RunsIntoOneFolderShareItsFramesAndTakeOverWhatDeadOnesLeft) {
  MakeLayers(4, 40, 30);
  struct Case {
    const char* name;
    bool otherFinishes;  // the live run writes its frame, or dies without
  } cases[] = {{"the other run finishes its frame", true}, {"the other run dies", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work / "out");
    fs::create_directory(work / "out");
    Put("out/f_0.png", full["f_0.png"]);
    Put("out/.f_0.png.shadowfx", "left by a dead run after the frame was done by another");
    Put("out/.f_1.png.shadowfx", "half a frame of a dead run");
    Put("out/.f_3.png.Ab12Cd", "some other program's");
    Put("out/notes.txt", "the user's");
    OtherRun other(work / "out/.f_2.png.shadowfx");
    ASSERT_GE(other.fd, 0);
    Outcome run;
    std::atomic<bool> ended{false};
    // One frame at a time: the one after the other run's comes first all the same.
    std::thread program([&] {
      run = RenderInto("out/", {"--skip-existing", "-j", "1"});
      ended = true;
    });
    // The frames that are this run's are done while the other's is still in progress (a
    // run that waited for it in turn would never get there: the test's own limit).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && !(fs::exists(work / "out/f_1.png") && fs::exists(work / "out/f_3.png")) &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(fs::exists(work / "out/f_3.png"));
    EXPECT_FALSE(fs::exists(work / "out/f_2.png"));
    if (c.otherFinishes) {
      ASSERT_EQ(pwrite(other.fd, full["f_2.png"].data(), full["f_2.png"].size(), 0),
                ssize_t(full["f_2.png"].size()));
      ASSERT_EQ(rename(At("out/.f_2.png.shadowfx").c_str(), At("out/f_2.png").c_str()), 0);
    }
    other.End();
    program.join();
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> expected = full;
    expected[".f_3.png.Ab12Cd"] = "some other program's";
    expected["notes.txt"] = "the user's";
    EXPECT_EQ(Files("out"), expected);
    EXPECT_NE(run.err.find(c.otherFinishes ? ": 2 written, 0 failed, 2 skipped" : ": 3 written, 0 failed, 1 skipped"),
              std::string::npos)
        << run.err;
  }
  // Without --skip-existing every frame is rendered, another run's temporary file left to it.
  fs::remove_all(work / "out");
  fs::create_directory(work / "out");
  OtherRun other(work / "out/.f_2.png.shadowfx");
  ASSERT_GE(other.fd, 0);
  ASSERT_EQ(RenderInto("out/").status, 0);
  std::map<std::string, std::string> expected = full;
  expected[".f_2.png.shadowfx"] = "";
  EXPECT_EQ(Files("out"), expected);
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(CliResume, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
