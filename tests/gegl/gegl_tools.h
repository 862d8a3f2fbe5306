// The gegl command and the shadowfx program run by the tests in a folder of the test's own:
// the operation placed there with the module file beside it, as the install places them,
// and GEGL told to load operations from that folder and GEGL's own alone, so that no
// operation the user installed is loaded; HOME and XDG_DATA_HOME lie in the folder too.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "effect/rgba_image.h"
#include "png/png.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"

namespace testgegl {

using testsupport::Outcome;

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
    root = folder_.path();
    ASSERT_FALSE(root.empty());
    for (const char* sub : {"io", "home/.local/share", "operations", "cli"})
      std::filesystem::create_directories(root / sub);
    PlaceOperation(root / "operations");
  }

  // Runs argv (found on PATH) in the test's folder; env adds or replaces variables. A run
  // past its deadline is killed.
  Outcome Run(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {},
              int deadlineSeconds = 120) {
    std::map<std::string, std::string> vars{
        {"HOME", (root / "home").string()},
        {"XDG_DATA_HOME", (root / "home/.local/share").string()},
        {"GEGL_PATH", (root / "operations").string() + ":" SHADOWFX_GEGL_SYSTEM_OPERATIONS},
        // GEGL's own swap and settings stay out of the user's folders too.
        {"XDG_CACHE_HOME", (root / "home/.cache").string()},
        {"XDG_CONFIG_HOME", (root / "home/.config").string()}};
    for (const auto& [k, v] : env) vars[k] = v;
    return testsupport::RunProgram(root, root / "io", std::move(argv), vars, deadlineSeconds);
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

 private:
  shadowfx_test::TempFolder folder_{"gegl"};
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
