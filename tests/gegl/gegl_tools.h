// The gegl command and the shadowfx program run by the tests in a folder of the test's own:
// the operation placed there with the module file beside it, as the install places them,
// and GEGL told to load operations from that folder and GEGL's own alone, so that no
// operation the user installed is loaded; HOME and XDG_DATA_HOME lie in the folder too.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "effect/rgba_image.h"
#include "png/png.h"

extern char** environ;

namespace testgegl {

struct Outcome {
  int status = -1;  // the exit code; 128 + the signal; -1 when it could not start or ran past its deadline
  std::string out, err;
};

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of text that mention needle.
inline std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Puts the operation and (when asked) the module file into folder, as the install does.
inline void PlaceOperation(const std::filesystem::path& folder, bool withModule = true) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(SHADOWFX_GEGL_PATH, folder / "shadowfx-gegl.so");
  if (withModule) std::filesystem::copy_file(SHADOWFX_MODULE_PATH, folder / "LMX_Drop_Shadow.module");
}

class GeglTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "gegl_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    for (const char* sub : {"io", "home/.local/share", "operations", "cli"})
      std::filesystem::create_directories(root / sub);
    PlaceOperation(root / "operations");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Runs argv (found on PATH) in the test's folder; env adds or replaces variables. A run
  // past its deadline is killed.
  Outcome Run(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {},
              int deadlineSeconds = 120) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["HOME"] = (root / "home").string();
    vars["XDG_DATA_HOME"] = (root / "home/.local/share").string();
    vars["GEGL_PATH"] = (root / "operations").string() + ":" SHADOWFX_GEGL_SYSTEM_OPERATIONS;
    // GEGL's own swap and settings stay out of the user's folders too.
    vars["XDG_CACHE_HOME"] = (root / "home/.cache").string();
    vars["XDG_CONFIG_HOME"] = (root / "home/.config").string();
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (std::string& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    const std::string in = (root / "io" / "stdin").string(), out = (root / "io" / "stdout").string(),
                      err = (root / "io" / "stderr").string();
    { std::ofstream(in, std::ios::trunc); }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Outcome run;
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
      int status = 0;
      pid_t done = 0;
      while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (done == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << argv[0] << " ran past its deadline of " << deadlineSeconds << " s";
      }
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = Slurp(out);
    run.err = Slurp(err);
    return run;
  }

  Outcome Shadowfx(std::vector<std::string> args) {
    args.insert(args.begin(), SHADOWFX_CLI_PATH);
    return Run(args);
  }

  // The gegl command on the chain after --, its output written to out (a PNG).
  Outcome Gegl(const std::string& out, std::vector<std::string> chain,
               const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{"gegl", "-o", (root / out).string(), "--"};
    argv.insert(argv.end(), chain.begin(), chain.end());
    return Run(argv, env);
  }

  shadowfx::RgbaImage Image(const std::string& path) {
    shadowfx::RgbaImage image;
    std::string cause;
    EXPECT_TRUE(shadowfx::ReadPng((root / path).string(), &image, &cause)) << path << ": " << cause;
    return image;
  }

  void Write(const std::string& path, const shadowfx::RgbaImage& image) {
    std::string cause;
    std::FILE* file = std::fopen((root / path).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(shadowfx::WritePng(file, image, &cause)) << cause;
    ASSERT_EQ(std::fclose(file), 0);
  }

  std::filesystem::path root;
};

// Where two images first differ, or success when they have the same size and bytes.
inline ::testing::AssertionResult SamePixels(const shadowfx::RgbaImage& got, const shadowfx::RgbaImage& want) {
  if (got.width != want.width || got.height != want.height)
    return ::testing::AssertionFailure() << got.width << "x" << got.height << ", not " << want.width << "x"
                                         << want.height;
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] == want.pixels[i]) continue;
    const size_t p = i / 4;
    return ::testing::AssertionFailure() << "pixel " << p % size_t(got.width) << "," << p / size_t(got.width)
                                         << " channel " << i % 4 << " is " << int(got.pixels[i]) << ", not "
                                         << int(want.pixels[i]);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testgegl
