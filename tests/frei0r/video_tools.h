// ffmpeg, melt and the shadowfx program run by the tests in a folder of the test's own:
// the clip made from sample frames, the filter installed beside its module for the tools
// to find through FREI0R_PATH, and the program's renders of the same frames cropped to them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "effect/rgba_image.h"
#include "png/png.h"
#include "tests/frei0r/plugin_library.h"
#include "tests/support/program_run.h"

namespace testfrei0r {

using testsupport::Outcome;
using testsupport::Slurp;

// Lines of text that are not empty.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class VideoTest : public ::testing::Test {
 protected:
  // The clip's frame size.
  int width = 64;
  int height = 48;

  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    root = folder_.path();
    std::filesystem::create_directories(root / "io");
    std::filesystem::create_directories(root / "home");
    InstallFilter(root / "plugins", root / "files");
    module = root / "files" / "LMX_Drop_Shadow.so";
  }

  // Runs argv (found on PATH) in the test's folder with its home there too, so that no
  // tool reads or writes the user's own; env adds or replaces variables. A run past its
  // deadline is killed.
  Outcome Run(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {},
              int deadlineSeconds = 120) {
    std::map<std::string, std::string> vars{{"HOME", (root / "home").string()},
                                            {"FREI0R_PATH", (root / "plugins").string()}};
    for (const auto& [k, v] : env) vars[k] = v;
    return testsupport::RunProgram(root, root / "io", std::move(argv), vars, deadlineSeconds);
  }

  Outcome Shadowfx(std::vector<std::string> args) {
    args.insert(args.begin(), SHADOWFX_CLI_PATH);
    return Run(args);
  }

  // frames sample frames of width × height in frames/fNN.png (the sample layer moved a few
  // pixels further each frame, its edges wrapping round), and the clip clip.mkv of them as
  // PNG frames in Matroska, which keeps them exact with their alpha.
  void MakeClip(int frames) {
    std::filesystem::create_directories(root / "frames");
    const std::string base = (root / "base.png").string();
    const Outcome made = Shadowfx({"sample", base, "--size", std::to_string(width) + "x" + std::to_string(height)});
    ASSERT_EQ(made.status, 0) << made.err;
    shadowfx::RgbaImage layer;
    std::string cause;
    ASSERT_TRUE(shadowfx::ReadPng(base, &layer, &cause)) << cause;
    for (int k = 0; k < frames; ++k) {
      shadowfx::RgbaImage f = layer;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          std::memcpy(f.Row(y) + 4 * x, layer.Row((y + 3 * k) % height) + 4 * ((x + 7 * k) % width), 4);
      framePixels.push_back(f.pixels);
      ASSERT_NO_FATAL_FAILURE(WriteFrame(k, f));
    }
    const Outcome encoded = Run({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-framerate", "25", "-i",
                                 (root / "frames" / "f%02d.png").string(), "-c:v", "png", "-pix_fmt", "rgba",
                                 (root / "clip.mkv").string()});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
  }

  void WriteFrame(int k, const shadowfx::RgbaImage& f) const {
    std::string cause;
    std::FILE* file = std::fopen(FramePath(k).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(shadowfx::WritePng(file, f, &cause)) << cause;
    ASSERT_EQ(std::fclose(file), 0);
  }

  std::string FramePath(int k) const {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.png", k);
    return (root / "frames" / name).string();
  }

  // The RGBA frames of a raw video file, frame by frame.
  std::vector<std::vector<uint8_t>> ReadRaw(const std::string& path) const {
    const std::string bytes = Slurp(root / path);
    const size_t frameBytes = size_t(width) * height * 4;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
      frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + frameBytes));
    EXPECT_EQ(bytes.size() % frameBytes, 0u) << path << " does not hold whole frames";
    return frames;
  }

  // shadowfx render of every frame with args, each output cropped to its frame: the place
  // the program prints for the layer's origin, the frame's size.
  std::vector<std::vector<uint8_t>> RenderedByProgram(int frames, std::vector<std::string> args) {
    std::vector<std::string> all{"render"};
    for (int k = 0; k < frames; ++k) all.push_back(FramePath(k));
    std::filesystem::create_directories(root / "cli");
    all.push_back("-o");
    all.push_back((root / "cli").string() + "/");
    all.insert(all.end(), args.begin(), args.end());
    const Outcome r = Shadowfx(all);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    EXPECT_EQ(int(lines.size()), frames) << r.out;
    std::vector<std::vector<uint8_t>> cropped;
    const std::regex line(R"(: (\d+)x(\d+), origin (-?\d+),(-?\d+)$)");
    for (int k = 0; k < frames && k < int(lines.size()); ++k) {
      std::smatch m;
      if (!std::regex_search(lines[size_t(k)], m, line)) {
        ADD_FAILURE() << "no origin in " << lines[size_t(k)];
        break;
      }
      const int ox = std::stoi(m[3]), oy = std::stoi(m[4]);
      char name[16];
      std::snprintf(name, sizeof name, "f%02d.png", k);
      shadowfx::RgbaImage image;
      std::string cause;
      EXPECT_TRUE(shadowfx::ReadPng((root / "cli" / name).string(), &image, &cause)) << cause;
      // The program's PNG offset says the same as its line.
      EXPECT_TRUE(image.hasOffset && image.offsetX == -ox && image.offsetY == -oy) << name;
      std::vector<uint8_t> frame(size_t(width) * height * 4, 0);
      for (int y = 0; y < height; ++y) {
        const int sy = y + oy;
        if (sy < 0 || sy >= image.height) continue;
        for (int x = 0; x < width; ++x) {
          const int sx = x + ox;
          if (sx >= 0 && sx < image.width) std::memcpy(&frame[size_t(y * width + x) * 4], image.Row(sy) + 4 * sx, 4);
        }
      }
      cropped.push_back(std::move(frame));
    }
    return cropped;
  }

  std::filesystem::path root;
  std::filesystem::path module;  // the module file the filter finds
  std::vector<std::vector<uint8_t>> framePixels;  // the clip's frames as made

 private:
  TempFolder folder_{"frei0r_video"};
};

// The first frame and byte where two sequences of frames differ.
inline ::testing::AssertionResult SameFrames(const std::vector<std::vector<uint8_t>>& got,
                                             const std::vector<std::vector<uint8_t>>& want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " frames, not " << want.size();
  for (size_t k = 0; k < got.size(); ++k) {
    if (got[k] == want[k]) continue;
    size_t i = 0;
    while (i < got[k].size() && i < want[k].size() && got[k][i] == want[k][i]) ++i;
    return ::testing::AssertionFailure() << "frame " << k << " differs at byte " << i << " (pixel " << i / 4
                                         << ", channel " << i % 4 << ")";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testfrei0r
