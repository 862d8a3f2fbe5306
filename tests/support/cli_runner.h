// The built shadowfx program run in a folder of its own, for the program's tests. Header
// only: the program and its tests are built for Linux alone, while the rest of the support
// library is built for Windows too.
#pragma once

#if !defined(_WIN32)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "png/png.h"

extern char** environ;

namespace testcli {

struct Outcome {
  int status = -1;  // 128 + the signal when one ended the program
  std::string out, err;
};

// The program's descriptor `child` made a copy of the test's `parent` (a pipe, a
// terminal); out or err then stays empty.
struct Redirect {
  int child;
  int parent;
};

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a fresh folder under the test temporary folder, removed after it: work/
// is where the program runs, io/ holds its output streams.
class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(std::string folderPrefix) : prefix_(std::move(folderPrefix)) {}

  void SetUp() override {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / (prefix_ + "_XXXXXX")).string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    work = root / "work";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(root / "io");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Runs the program in the work folder, its output kept apart so the folder shows only
  // what the program made. Runs at the same time need streams of their own: a name for each.
  Outcome Shadowfx(std::vector<std::string> args, const std::vector<Redirect>& redirects = {},
                   const std::string& streams = "", const std::string& program = SHADOWFX_CLI_PATH) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (root / "io" / (streams + "stdout")).string(),
                      err = (root / "io" / (streams + "stderr")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const Redirect& r : redirects) posix_spawn_file_actions_adddup2(&actions, r.parent, r.child);
    pid_t pid = 0;
    Outcome run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      running.store(pid);
      int status = 0;
      waitpid(pid, &status, 0);
      running.store(0);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = Slurp(out);
    run.err = Slurp(err);
    return run;
  }

  std::string At(const std::string& name) const { return (work / name).string(); }

  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(work / name, std::ios::binary) << bytes;
  }

  // A PNG through the program's own writer (its offset included) and reader.
  void Write(const std::string& name, const shadowfx::RgbaImage& image) const {
    std::FILE* f = std::fopen(At(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string cause;
    EXPECT_TRUE(shadowfx::WritePng(f, image, &cause)) << cause;
    ASSERT_EQ(std::fclose(f), 0);
  }
  shadowfx::RgbaImage Read(const std::string& name) const {
    shadowfx::RgbaImage image;
    std::string cause;
    EXPECT_TRUE(shadowfx::ReadPng(At(name), &image, &cause)) << name << ": " << cause;
    return image;
  }

  // Every path below the work folder.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(work)) names.insert(e.path().string());
    return names;
  }

  // Each file below a folder of the work folder, by its path in that folder, with its bytes.
  std::map<std::string, std::string> Files(const std::string& folder) const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(work / folder, ec))
      if (e.is_regular_file()) files[std::filesystem::relative(e.path(), work / folder).string()] = Slurp(e.path());
    return files;
  }

  std::filesystem::path root;
  std::filesystem::path work;
  // The program's process id while Shadowfx runs (for a test that signals it), else 0.
  std::atomic<pid_t> running{0};

 private:
  std::string prefix_;
};

}  // namespace testcli

#endif
