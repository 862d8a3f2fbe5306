// The command-line conventions users bring from other programs: -- ends the options, a
// repeated option takes its last value, status lines stay out of an image on standard
// output, any name the file system takes can be written, folders read in the order people
// number frames.
#if defined(SHADOWFX_CLI_PATH)

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "png/png.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using testcli::Outcome;
using testcli::Slurp;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n > 0) bytes.append(buffer, size_t(n));
    else if (errno != EINTR) break;
  }
  return bytes;
}

// A terminal for the program's standard output.
struct Terminal {
  int master = -1, slave = -1;
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0) fcntl(master, F_SETFD, FD_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
      slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Terminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

class CliConventions : public testcli::ProgramTest {
 protected:
  CliConventions() : ProgramTest("shadowfx_conventions") {}

  void SetUp() override {
    ProgramTest::SetUp();
    shadowfx::RgbaImage layer;
    layer.width = 11;
    layer.height = 8;
    for (int i = 0; i < 11 * 8; ++i) layer.pixels.insert(layer.pixels.end(), {9, 8, 7, uint8_t(i * 3)});
    Write("layer.png", layer);
  }

  // The file a plain run writes for these options.
  std::string Plain(std::vector<std::string> options) {
    std::vector<std::string> args = {"render", "layer.png", "-o", "plain.png"};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome run = Shadowfx(args);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string bytes = Slurp(work / "plain.png");
    fs::remove(work / "plain.png");
    return bytes;
  }

  // The program with its standard output a pipe, read while it runs.
  Outcome ToPipe(const std::vector<std::string>& args, std::string* image) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    std::thread reader([&] { *image = ReadAll(ends[0]); });
    const Outcome run = Shadowfx(args, {{1, ends[1]}});
    close(ends[1]);
    reader.join();
    close(ends[0]);
    return run;
  }
};

TEST_F(CliConventions, DoubleDashEndsTheOptions) {
  fs::copy_file(work / "layer.png", work / "-dash.png");
  const std::string plain = Plain({"--blur", "2"});
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"after --", {"render", "-o", "out.png", "--blur", "2", "--", "-dash.png"}},
      {"as ./-dash.png", {"render", "./-dash.png", "-o", "out.png", "--blur", "2"}},
      {"-- with nothing after it", {"render", "layer.png", "-o", "out.png", "--blur", "2", "--"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Shadowfx(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Slurp(work / "out.png"), plain);
    fs::remove(work / "out.png");
  }
}

TEST_F(CliConventions, ARepeatedOptionTakesItsLastValue) {
  EXPECT_EQ(Plain({"--blur", "3", "--distance", "1", "--blur", "7", "--distance=9", "-j", "3", "-j", "1"}),
            Plain({"--blur", "7", "--distance", "9"}));
  const Outcome run = Shadowfx({"render", "layer.png", "-o", "first.png", "-o", "last.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(work / "first.png"));
  EXPECT_EQ(Slurp(work / "last.png"), Plain({}));
}

TEST_F(CliConventions, StatusLinesStayOutOfAnImageOnStandardOutput) {
  // /dev/stdout as a user gives it, through a link of this test's own.
  fs::create_symlink("/proc/self/fd/1", work / "stdout.png");
  const std::string plain = Plain({});
  std::string image;
  const Outcome render = ToPipe({"render", "layer.png", "-o", "stdout.png"}, &image);
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(image, plain);
  EXPECT_EQ(render.err.rfind("stdout.png: ", 0), 0u) << render.err;

  const Outcome sample = ToPipe({"sample", "-", "--size", "20x10"}, &image);
  EXPECT_EQ(sample.status, 0) << sample.err;
  EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(sample.err, "standard output: 20x10 sample layer\n");

  // Binary never goes to a terminal. What does reach it is drained, so a fault cannot stall.
  Terminal terminal;
  ASSERT_GE(terminal.slave, 0);
  std::atomic<bool> done{false};
  std::thread drain([&] {
    char sink[4096];
    while (!done) {
      pollfd p{terminal.master, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && read(terminal.master, sink, sizeof sink) <= 0) break;
    }
  });
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"render", "layer.png", "-o", "stdout.png"},
       "shadowfx: stdout.png: is a terminal; redirect standard output or name an output file\n"},
      {{"sample", "-"}, "shadowfx: -: standard output is a terminal; redirect it or name an output file\n"},
      {{"sample", "stdout.png"},
       "shadowfx: stdout.png: is a terminal; redirect standard output or name an output file\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.err);
    const Outcome run = Shadowfx(c.args, {{1, terminal.slave}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
  }
  done = true;
  drain.join();
}

TEST_F(CliConventions, AnyNameTheFileSystemTakesCanBeWritten) {
  const std::string plain = Plain({});
  for (size_t length : {248u, 251u, 254u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".png";
    const Outcome run = Shadowfx({"render", "layer.png", "-o", name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Slurp(work / name), plain);
    fs::remove(work / name);
  }
  // Named after a long input in a folder, too.
  const std::string input = std::string(251, 'i') + ".png";
  fs::copy_file(work / "layer.png", work / input);
  const Outcome batch = Shadowfx({"render", input, "layer.png", "-o", "out/"});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(Slurp(work / "out" / input), plain);
  for (const std::string& path : Listing())
    EXPECT_NE(fs::path(path).filename().string()[0], '.') << "a temporary file was left: " << path;
}

TEST_F(CliConventions, AFolderGivesItsFramesInNaturalOrderWithoutHiddenFiles) {
  fs::create_directory(work / "frames");
  for (const char* name : {"10.png", "9.png", "frame2.png", "frame10.png", "frame1.png", "._9.png", ".hidden.png"})
    fs::copy_file(work / "layer.png", work / "frames" / name);
  const Outcome run = Shadowfx({"render", "frames", "-o", "out/"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  const char* const expected[] = {"9", "10", "frame1", "frame2", "frame10"};
  ASSERT_EQ(lines.size(), std::size(expected)) << run.out;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind(std::string("out/") + expected[i] + ".png: ", 0), 0u) << lines[i];
  EXPECT_FALSE(fs::exists(work / "out/._9.png"));
  EXPECT_FALSE(fs::exists(work / "out/.hidden.png"));
  // And the help says which order it is.
  EXPECT_NE(Shadowfx({"render", "--help"}).out.find("in natural order (9.png before 10.png)"), std::string::npos);
}

// A name with a newline (or a quote, a backslash, a tab) keeps each frame's line one line,
// in C quotes, on standard output and standard error alike.
TEST_F(CliConventions, AnOddNameKeepsItsFrameToOneLine) {
  fs::create_directory(work / "frames");
  struct Case {
    const char* name;
    const char* shown;  // as the frame's line names its output
  } cases[] = {
      {"a\nb.png", "\"out/a\\nb.png\""},
      {"q\".png", "\"out/q\\\".png\""},
      {"s\\t.png", "\"out/s\\\\t.png\""},
      {"t\tu\x01.png", "\"out/t\\tu\\x01.png\""},
      {"v w.png", "out/v w.png"},
  };
  for (const Case& c : cases) fs::copy_file(work / "layer.png", work / "frames" / c.name);
  Put("frames/x\ny.png", "not a PNG");
  const Outcome run = Shadowfx({"render", "frames", "-o", "out/"});
  EXPECT_EQ(run.status, 1);
  std::set<std::string> shown;
  for (const std::string& line : Lines(run.out)) shown.insert(line.substr(0, line.rfind(": ")));
  std::set<std::string> expected;
  for (const Case& c : cases) expected.insert(c.shown);
  EXPECT_EQ(shown, expected) << run.out;
  // The failure, and the summary's copy of it.
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 3u) << run.err;
  EXPECT_EQ(err[0], "shadowfx: \"frames/x\\ny.png\": not a PNG file");
  EXPECT_EQ(err[2], err[0]);
  // The preview names a layer it cannot read the same way.
  const Outcome preview = Shadowfx({"preview", "frames/x\ny.png", "--port", "0"});
  EXPECT_EQ(preview.status, 1);
  EXPECT_EQ(preview.err, err[0] + "\n");
}

TEST_F(CliConventions, APreviewThatCannotListenSaysWhy) {
  // A port this test holds, on the loopback address the preview listens on by default.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const Outcome run = Shadowfx({"preview", "layer.png", "--port", port});
  close(taken);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "shadowfx: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(CliConventions, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
