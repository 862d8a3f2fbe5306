// The output file's way to disk, watched call by call: the file's bytes are synced before
// it is renamed over its target, the folder after, and a failed sync leaves the target as
// it was and no temporary file.
#if defined(SHADOWFX_CLI_PATH)

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/output_file.h"

namespace {

namespace fs = std::filesystem;

struct Call {
  std::string what;  // "fsync file", "fsync folder", "rename"
  ino_t inode = 0;   // of what was synced, or of what was renamed
  std::string to;    // rename's target
};
std::vector<Call> gCalls;
int gFailFsync = 0;  // the nth fsync fails with EIO (1-based), 0 none

int WatchedFsync(int fd) {
  struct stat st {};
  fstat(fd, &st);
  gCalls.push_back({S_ISDIR(st.st_mode) ? "fsync folder" : "fsync file", st.st_ino, {}});
  if (int(gCalls.size()) == gFailFsync) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

int WatchedRename(const char* from, const char* to) {
  struct stat st {};
  stat(from, &st);
  gCalls.push_back({"rename", st.st_ino, to});
  return std::rename(from, to);
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "shadowfx_output_file_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    gCalls.clear();
    gFailFsync = 0;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes bytes to target through an output file on the watched calls.
  bool Write(const fs::path& target, const std::string& bytes, std::string* cause) {
    shadowfx::OutputFile file(shadowfx::DiskCalls{WatchedFsync, WatchedRename});
    if (!file.Open(target.string(), cause)) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), file.stream());
    return file.Commit(cause);
  }

  fs::path dir;
};

TEST_F(OutputFileTest, TheFileIsSyncedBeforeItsRenameAndTheFolderAfter) {
  std::ofstream(dir / "out.png") << "old";
  std::string cause;
  ASSERT_TRUE(Write(dir / "out.png", "new bytes", &cause)) << cause;
  EXPECT_EQ(Slurp(dir / "out.png"), "new bytes");
  struct stat written {}, folder {};
  ASSERT_EQ(stat((dir / "out.png").c_str(), &written), 0);
  ASSERT_EQ(stat(dir.c_str(), &folder), 0);
  ASSERT_EQ(gCalls.size(), 3u);
  EXPECT_EQ(gCalls[0].what, "fsync file");
  EXPECT_EQ(gCalls[0].inode, written.st_ino);  // the temporary file that became the output
  EXPECT_EQ(gCalls[1].what, "rename");
  EXPECT_EQ(gCalls[1].inode, written.st_ino);
  EXPECT_EQ(gCalls[1].to, (dir / "out.png").string());
  EXPECT_EQ(gCalls[2].what, "fsync folder");
  EXPECT_EQ(gCalls[2].inode, folder.st_ino);
}

TEST_F(OutputFileTest, AFailedSyncLeavesTheTargetAsItWas) {
  std::ofstream(dir / "out.png") << "old";
  gFailFsync = 1;
  std::string cause;
  EXPECT_FALSE(Write(dir / "out.png", "new bytes", &cause));
  EXPECT_EQ(cause, "cannot write: Input/output error");
  EXPECT_EQ(Slurp(dir / "out.png"), "old");
  ASSERT_EQ(gCalls.size(), 1u);  // no rename
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out.png"});
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(OutputFileTest, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
