// Where shadowfx writes: every kind of output path, each checked to be still what it was
// and to have received the PNG a plain file gets.
#if defined(SHADOWFX_CLI_PATH)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "png/png.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using testcli::Outcome;
using testcli::Slurp;

// Everything a descriptor gives until its end.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return bytes;
    }
  }
}

// A terminal for the program's standard output or error.
struct Terminal {
  int master = -1, slave = -1;
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

class CliOutput : public testcli::ProgramTest {
 protected:
  CliOutput() : ProgramTest("shadowfx_output") {}

  void SetUp() override {
    ProgramTest::SetUp();
    shadowfx::RgbaImage layer;
    layer.width = 9;
    layer.height = 7;
    for (int i = 0; i < 9 * 7; ++i) layer.pixels.insert(layer.pixels.end(), {1, 2, 3, uint8_t(i * 4)});
    Write("layer.png", layer);
    const Outcome run = Shadowfx({"render", "layer.png", "-o", "reference.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    reference = Slurp(work / "reference.png");
    ASSERT_FALSE(reference.empty());
  }

  Outcome RenderTo(const std::string& output) { return Shadowfx({"render", "layer.png", "-o", output}); }

  std::string reference;
};

struct Node {
  mode_t type;
  dev_t rdev;
};

Node NodeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_mode & S_IFMT, st.st_rdev};
}

TEST_F(CliOutput, FilesAreReplacedWholeAndKeepWhatTheyWere) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* output;
    const char* written;  // where the PNG must land
    mode_t mode;          // its permission bits afterwards
  };
  const mode_t fresh = 0666 & ~[] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  const Case cases[] = {
      {"a new name", [] {}, "new.png", "new.png", fresh},
      {"an existing file's bits are kept", [&] {
         std::ofstream(At("old.png")) << "old";
         chmod(At("old.png").c_str(), 0604);
       },
       "old.png", "old.png", 0604},
      {"a symlink is followed and kept", [&] {
         std::ofstream(At("target.png")) << "old";
         chmod(At("target.png").c_str(), 0640);
         fs::create_symlink("target.png", work / "link.png");
       },
       "link.png", "target.png", 0640},
      {"a dangling symlink names the new file", [&] { fs::create_symlink("made.png", work / "dangling.png"); },
       "dangling.png", "made.png", fresh},
      {"a symlink into another folder", [&] {
         fs::create_directory(work / "elsewhere");
         std::ofstream(At("elsewhere/far.png")) << "old";
         fs::create_symlink("elsewhere/far.png", work / "near.png");
       },
       "near.png", "elsewhere/far.png", fresh},
      // Relative to the link's own folder, not to where the program runs.
      {"a dangling symlink in another folder", [&] {
         fs::create_directory(work / "links");
         fs::create_symlink("made-there.png", work / "links/dangling.png");
       },
       "links/dangling.png", "links/made-there.png", fresh},
      // Who may run or own a file is not handed to new content.
      {"set-user and set-group bits are dropped", [&] {
         std::ofstream(At("setid.png")) << "old";
         chmod(At("setid.png").c_str(), 06755);
       },
       "setid.png", "setid.png", 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // The file the program must not write: the link's name taken from where it runs.
    const std::string stray = fs::path(c.written).filename().string();
    const Node link = NodeOf(At(c.output));
    const Outcome run = RenderTo(c.output);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Slurp(At(c.written)), reference);
    struct stat st {};
    ASSERT_EQ(stat(At(c.written).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (std::string(c.output) != c.written) {
      EXPECT_EQ(link.type, mode_t(S_IFLNK));
      EXPECT_EQ(NodeOf(At(c.output)).type, mode_t(S_IFLNK));
    }
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (stray != c.written) {
      EXPECT_FALSE(fs::exists(work / stray)) << stray;
    }
  }
  // No temporary file was left anywhere.
  for (const std::string& path : Listing()) EXPECT_EQ(fs::path(path).filename().string()[0] == '.', false) << path;
}

TEST_F(CliOutput, DevicesAreWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs the superuser";
  // The numbers of the system's null and full devices, as nodes of this test's own.
  ASSERT_EQ(mknod(At("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
  ASSERT_EQ(mknod(At("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
  struct Case {
    const char* output;
    int status;
    const char* err;
  } cases[] = {
      {"null", 0, ""},
      {"full", 1, "shadowfx: full: cannot write: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const Node before = NodeOf(At(c.output));
    const Outcome run = RenderTo(c.output);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    const Node after = NodeOf(At(c.output));
    EXPECT_EQ(after.type, mode_t(S_IFCHR));
    EXPECT_EQ(after.rdev, before.rdev);
  }
  EXPECT_EQ(Listing().size(), 4u);  // layer, reference and the two nodes
}

TEST_F(CliOutput, FifoAndSocketReceiveThePng) {
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  std::string fromFifo;
  std::thread reader([&] {
    const int fd = open(At("fifo").c_str(), O_RDONLY);
    if (fd < 0) return;
    fromFifo = ReadAll(fd);
    close(fd);
  });
  const Outcome toFifo = RenderTo("fifo");
  // Lets the reader go should the program never have opened the FIFO.
  const int unblock = open(At("fifo").c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) close(unblock);
  reader.join();
  EXPECT_EQ(toFifo.status, 0) << toFifo.err;
  EXPECT_EQ(NodeOf(At("fifo")).type, mode_t(S_IFIFO));
  EXPECT_EQ(fromFifo, reference);

  // A listening socket inside the test's folder, relative so the address stays short.
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = At("socket");
  ASSERT_LT(name.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ASSERT_EQ(listen(server, 1), 0);
  std::string fromSocket;
  std::thread acceptor([&] {
    const int peer = accept(server, nullptr, nullptr);
    if (peer < 0) return;
    fromSocket = ReadAll(peer);
    close(peer);
  });
  const Outcome toSocket = RenderTo("socket");
  shutdown(server, SHUT_RDWR);
  acceptor.join();
  close(server);
  EXPECT_EQ(toSocket.status, 0) << toSocket.err;
  EXPECT_EQ(NodeOf(At("socket")).type, mode_t(S_IFSOCK));
  EXPECT_EQ(fromSocket, reference);
}

TEST_F(CliOutput, DashIsStandardOutputButNotATerminal) {
  const Outcome run = RenderTo("-");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, reference);
  // The frame's line moves to stderr, out of the PNG's way.
  EXPECT_EQ(run.err.rfind("standard output: ", 0), 0u) << run.err;

  Terminal terminal;
  ASSERT_GE(terminal.slave, 0);
  const Outcome onTerminal = Shadowfx({"render", "layer.png", "-o", "-"}, {{1, terminal.slave}});
  EXPECT_EQ(onTerminal.status, 2);
  EXPECT_EQ(onTerminal.err,
            "shadowfx: -: standard output is a terminal; redirect it or name an output file\n");
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(CliOutput, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
