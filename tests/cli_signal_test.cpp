// Signals that end a run: Ctrl-C while the program waits for its input, and Ctrl-C, SIGTERM
// or SIGHUP once the temporary output file exists. Every run ends as interrupted, promptly,
// with nothing partial or hidden left behind.
#if defined(SHADOWFX_CLI_PATH)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "png/png.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using testcli::Outcome;
using Clock = std::chrono::steady_clock;

// Whether the process catches the signal: its handler is installed.
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (signal - 1)) & 1;
  }
  return false;
}

// A terminal for the program's standard input.
struct Terminal {
  int master = -1, slave = -1;
  Terminal() {
    // Close-on-exec, so that only the program's own standard input keeps the terminal open.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0) fcntl(master, F_SETFD, FD_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
      slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Terminal() { Close(); }
  void Close() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
    slave = master = -1;
  }
};

class CliSignal : public testcli::ProgramTest {
 protected:
  CliSignal() : ProgramTest("shadowfx_signal") {}

  // Runs the program on another thread; `ready` returns once it is where the signal is
  // meant to find it. If the program has not ended long after the signal, `unblock` lets it
  // go on, and the test fails.
  // The program's handlers are in place once it catches `caught` (the signal itself unless
  // said).
  Outcome SignalledRun(const std::vector<std::string>& args, const std::vector<testcli::Redirect>& redirects,
                       int signal, const std::function<void(pid_t)>& ready, const std::function<void()>& unblock,
                       int caught = 0) {
    Outcome run;
    std::atomic<bool> ended{false};
    std::thread program([&] {
      run = Shadowfx(args, redirects);
      ended = true;
    });
    pid_t pid = 0;
    while ((pid = running.load()) == 0 && !ended) std::this_thread::yield();
    // A signal before the handler is installed would end it the default way.
    while (!ended && !Catches(pid, caught != 0 ? caught : signal)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!ended) ready(pid);
    if (!ended) kill(pid, signal);
    // Generous, for a loaded machine: a stop comes within a fraction of a second.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!ended && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool endedBySignal = ended;
    if (!endedBySignal) unblock();
    program.join();
    EXPECT_TRUE(endedBySignal) << "the program went on after the signal";
    return run;
  }

  void WriteSlowLayer();

  // Returns once the program's temporary output file exists (or it has ended).
  void AwaitTemporaryFile() {
    for (bool temporary = false; !temporary && running.load() != 0;) {
      for (const std::string& path : Listing())
        temporary |= fs::path(path).filename().string().rfind(".out.png.", 0) == 0;
      if (!temporary) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // Ended by `signal` as shells read it: 128 + its number.
  void ExpectInterrupted(const Outcome& run, const std::set<std::string>& before, int signal = SIGINT) {
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_EQ(run.err, "shadowfx: interrupted\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Listing(), before);
  }
};

std::string SmallPng() {
  shadowfx::RgbaImage image;
  image.width = 12;
  image.height = 9;
  image.pixels.assign(12 * 9 * 4, 200);
  char* data = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  std::string cause;
  EXPECT_TRUE(shadowfx::WritePng(stream, image, &cause)) << cause;
  std::fclose(stream);
  std::string bytes(data, size);
  std::free(data);
  return bytes;
}

TEST_F(CliSignal, CtrlCWhileWaitingForInputStopsAtOnce) {
  const std::string png = SmallPng();

  {
    SCOPED_TRACE("standard input a terminal");
    Terminal terminal;
    ASSERT_GE(terminal.slave, 0);
    const std::set<std::string> before = Listing();
    const Outcome run = SignalledRun(
        {"render", "-", "-o", "out.png"}, {{0, terminal.slave}}, SIGINT,
        [](pid_t) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, [&] { terminal.Close(); });
    ExpectInterrupted(run, before);
  }
  {
    SCOPED_TRACE("a FIFO that no one writes to");
    ASSERT_EQ(mkfifo(At("in.png").c_str(), 0600), 0);
    const std::set<std::string> before = Listing();
    const Outcome run = SignalledRun(
        {"render", "in.png", "-o", "out.png"}, {}, SIGINT,
        [](pid_t) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); },
        [&] {
          // A writer that comes and goes ends the wait.
          const int fd = open(At("in.png").c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) close(fd);
        });
    ExpectInterrupted(run, before);
  }
  {
    SCOPED_TRACE("a pipe that has sent part of the file");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const std::set<std::string> before = Listing();
    const Outcome run = SignalledRun(
        {"render", "-", "-o", "out.png"}, {{0, ends[0]}}, SIGINT,
        [&](pid_t) {
          ASSERT_EQ(write(ends[1], png.data(), 40), 40);
          // The program has taken those bytes and waits for more.
          for (int queued = 1; queued > 0;) {
            ASSERT_EQ(ioctl(ends[1], FIONREAD, &queued), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        },
        [&] {
          close(ends[1]);
          ends[1] = -1;
        });
    if (ends[1] >= 0) close(ends[1]);
    close(ends[0]);
    ExpectInterrupted(run, before);
  }
}

// An output FIFO that no one reads: the program waits for a reader, and Ctrl-C ends the wait.
TEST_F(CliSignal, CtrlCWhileWaitingForAReaderOfTheOutputStopsAtOnce) {
  {
    std::ofstream in(At("in.png"), std::ios::binary);
    in << SmallPng();
  }
  ASSERT_EQ(mkfifo(At("out.png").c_str(), 0600), 0);
  const std::set<std::string> before = Listing();
  const Outcome run = SignalledRun(
      {"render", "in.png", "-o", "out.png"}, {}, SIGINT,
      [](pid_t) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); },
      [&] {
        // A reader that comes and goes ends the wait.
        const int fd = open(At("out.png").c_str(), O_RDONLY | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (fd >= 0) close(fd);
      });
  ExpectInterrupted(run, before);
}

// A reader that takes nothing more once the pipe is full: Ctrl-C still ends the write.
TEST_F(CliSignal, CtrlCWhileTheOutputsReaderStopsReadingStopsAtOnce) {
  // Noise without blur: a shadow far larger than the smallest pipe buffer.
  shadowfx::RgbaImage layer;
  layer.width = 160;
  layer.height = 160;
  layer.pixels.assign(size_t(layer.width) * size_t(layer.height) * 4, 0);
  uint32_t noise = 12345;
  for (size_t i = 3; i < layer.pixels.size(); i += 4) layer.pixels[i] = uint8_t((noise = noise * 1103515245 + 12345) >> 24);
  Write("layer.png", layer);
  const std::vector<std::string> controls = {"--blur", "0", "--distance", "0"};

  // The reader's end of the pipe, shrunk to a page, and where the program writes.
  struct Case {
    const char* what;
    bool fifo;
  };
  for (const Case& c : {Case{"standard output a pipe", false}, Case{"an output FIFO", true}}) {
    SCOPED_TRACE(c.what);
    int reader = -1, writer = -1;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(At("out.png").c_str(), 0600), 0);
      reader = open(At("out.png").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      reader = ends[0];
      writer = ends[1];
      fcntl(reader, F_SETFL, O_NONBLOCK);
    }
    ASSERT_GE(reader, 0);
    const int capacity = fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    std::vector<std::string> args = {"render", "layer.png", "-o", c.fifo ? "out.png" : "-"};
    args.insert(args.end(), controls.begin(), controls.end());
    std::vector<testcli::Redirect> redirects;
    if (!c.fifo) redirects.push_back({1, writer});
    const std::set<std::string> before = Listing();
    const Outcome run = SignalledRun(
        args, redirects, SIGINT,
        [&](pid_t) {
          // The program has filled the pipe and waits for room.
          for (int queued = 0; queued < capacity && running.load() != 0;) {
            ASSERT_EQ(ioctl(reader, FIONREAD, &queued), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        [&] {
          // Reading on lets it finish.
          std::vector<char> sink(1 << 16);
          const auto until = Clock::now() + std::chrono::seconds(10);
          while (Clock::now() < until && running.load() != 0)
            if (read(reader, sink.data(), sink.size()) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    if (writer >= 0) close(writer);
    close(reader);
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "shadowfx: interrupted\n");
    EXPECT_EQ(Listing(), before);
    if (c.fifo) fs::remove(At("out.png"));
  }
}

// Large enough that rendering and writing take a while after the temporary file appears.
void CliSignal::WriteSlowLayer() {
  shadowfx::RgbaImage layer;
  layer.width = 3000;
  layer.height = 3000;
  layer.pixels.assign(size_t(layer.width) * size_t(layer.height) * 4, 0);
  for (int32_t y = 600; y < 2400; ++y)
    for (int32_t x = 900; x < 2100; ++x) layer.Row(y)[size_t(x) * 4 + 3] = uint8_t(x ^ y);
  Write("layer.png", layer);
}

const std::vector<std::string> kSlowRender = {"render", "layer.png", "-o", "out.png", "--blur", "50",
                                              "--composite", "--compression", "small"};

TEST_F(CliSignal, ASignalOnceTheTemporaryFileExistsLeavesNothing) {
  WriteSlowLayer();
  const std::set<std::string> before = Listing();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const Outcome run = SignalledRun(kSlowRender, {}, signal, [&](pid_t) { AwaitTemporaryFile(); }, [] {});
    ExpectInterrupted(run, before, signal);
  }
}

// nohup, or a shell's trap '' HUP INT: what was ignored when the program started stays
// ignored, and the other signals still stop it.
TEST_F(CliSignal, ASignalIgnoredAtStartStaysIgnored) {
  WriteSlowLayer();
  std::vector<std::string> plain = kSlowRender;
  plain[3] = "plain.png";
  ASSERT_EQ(Shadowfx(plain).status, 0);
  struct Case {
    std::vector<int> ignored;
    int sent;
    int status;  // 0: the run went on to the end
  } cases[] = {
      {{SIGHUP}, SIGHUP, 0},
      {{SIGHUP, SIGINT}, SIGINT, 0},
      {{SIGTERM}, SIGTERM, 0},
      {{SIGHUP}, SIGTERM, 128 + SIGTERM},
      {{SIGHUP, SIGINT}, SIGTERM, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sent)) + " sent, " + std::to_string(c.ignored.size()) + " ignored");
    fs::remove(At("out.png"));
    // Ignored here, the program starts with them ignored, as under nohup.
    for (int signal : c.ignored) std::signal(signal, SIG_IGN);
    // Its handlers are in place once it catches a signal that is not ignored.
    const int caught = std::find(c.ignored.begin(), c.ignored.end(), SIGTERM) == c.ignored.end() ? SIGTERM : SIGINT;
    const Outcome run =
        SignalledRun(kSlowRender, {}, c.sent, [&](pid_t) { AwaitTemporaryFile(); }, [] {}, caught);
    for (int signal : c.ignored) std::signal(signal, SIG_DFL);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_TRUE(testcli::Slurp(work / "out.png") == testcli::Slurp(work / "plain.png")) << "not the plain run's file";
    } else {
      EXPECT_EQ(run.err, "shadowfx: interrupted\n");
      EXPECT_FALSE(fs::exists(work / "out.png"));
    }
  }
}

// Whether the process has the signal pending for the whole process: taken by no one.
bool Pending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("ShdPnd:", 0) != 0) continue;
    return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// A preview started under nohup keeps serving when the terminal goes; Ctrl-C still ends it.
TEST_F(CliSignal, APreviewStartedUnderNohupOutlivesTheHangup) {
  Write("layer.png", shadowfx::RgbaImage{16, 12, std::vector<uint8_t>(16 * 12 * 4, 255)});
  std::signal(SIGHUP, SIG_IGN);
  Outcome run;
  std::atomic<bool> ended{false};
  std::thread program([&] {
    run = Shadowfx({"preview", "layer.png"});
    ended = true;
  });
  pid_t pid = 0;
  while ((pid = running.load()) == 0 && !ended) std::this_thread::yield();
  std::signal(SIGHUP, SIG_DFL);
  // Serving: its address is out.
  while (!ended && testcli::Slurp(root / "io" / "stdout").find('\n') == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(ended) << run.err;
  kill(pid, SIGHUP);
  // Ignored, the hangup stays pending for good; taken, it would end the server.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!ended && !Pending(pid, SIGHUP) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(ended) << "the hangup ended the preview";
  if (!ended) kill(pid, SIGINT);
  program.join();
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(CliSignal, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
