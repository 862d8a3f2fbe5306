// The filter in melt: a keyframed Distance in MLT's animation syntax, frames rendered on
// several threads (an instance each), every frame against the shadowfx program's render
// with the same keyframes, cropped to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/frei0r/video_tools.h"

namespace {

using testfrei0r::Outcome;
using testfrei0r::SameFrames;

constexpr int kFrames = 6;

class Frei0rInMelt : public testfrei0r::VideoTest {
 protected:
  // melt with the filter and properties on the clip, its frames into out.rgba. real_time -3:
  // three threads render frames at once, none dropped.
  // consumer adds the consumer's properties; env adds variables; options are melt's own.
  Outcome Melt(const std::vector<std::string>& properties, const std::vector<std::string>& consumer = {},
               const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{"melt"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back((root / "clip.mkv").string());
    if (!properties.empty()) argv.insert(argv.end(), {"-filter", "frei0r.shadowfx"});
    argv.insert(argv.end(), properties.begin(), properties.end());
    for (const char* p : {"-consumer", "", "vcodec=rawvideo", "pix_fmt=rgba", "an=1", "real_time=-3"})
      argv.push_back(*p != 0 ? p : "avformat:" + (root / "out.nut").string());
    argv.insert(argv.end(), consumer.begin(), consumer.end());
    Outcome r = Run(argv, env);
    if (r.status != 0) return r;
    const Outcome raw = Run({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-i",
                             (root / "out.nut").string(), "-c:v", "copy", "-f", "rawvideo",
                             (root / "out.rgba").string()});
    if (raw.status != 0) return raw;
    return r;
  }
};

TEST_F(Frei0rInMelt, KeyframedDistanceMatchesTheProgramsKeyframes) {
  ASSERT_NO_FATAL_FAILURE(MakeClip(kFrames));
  struct Case {
    const char* what;
    std::vector<std::string> properties;  // the filter's, by parameter index
    std::vector<std::string> program;
  };
  const Case cases[] = {
      // Linear from frame 0 to 4 (0.01 to 0.1 is 3 to 30 pixels), held after the last.
      {"layer over its shadow",
       {"0=#336699", "1=0.375", "2=0=0.01;4=0.1", "3=0.1", "4=0.25"},
       {"--color", "336699", "--angle", "135", "--distance", "0=3,4=30", "--blur", "5", "--intensity", "150",
        "--composite"}},
      // Held before the first keyframe; fractions of 1/65536 that the mapping must round alike.
      {"shadow alone",
       {"1=0.3", "2=1=0.0123;5=0.0777", "3=0.2", "6=1"},
       {"--angle", "108", "--distance", "1=3.69,5=23.31", "--blur", "10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = Melt(c.properties);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("shadowfx:"), std::string::npos) << r.err;
    EXPECT_TRUE(SameFrames(ReadRaw("out.rgba"), RenderedByProgram(kFrames, c.program)));
  }
}

// What Kdenlive's and Shotcut's panels show, as MLT writes it (a double to six significant
// digits), renders as the panel's value: draft drops no pixel.
TEST_F(Frei0rInMelt, ValuesAsMltWritesThemRenderAsThePanelShowsThem) {
  ASSERT_NO_FATAL_FAILURE(MakeClip(kFrames));
  struct Case {
    const char* what;
    std::vector<std::string> properties;
    std::vector<std::string> program;
  };
  const Case cases[] = {
      // 7 px straight right: 6.99999 would draw it a pixel short.
      {"draft, 7 px", {"1=0.25", "2=0.0233333", "3=0", "5=0"},
       {"--angle", "90", "--distance", "7", "--blur", "0", "--quality", "draft", "--composite"}},
      {"131 degrees, 23 px, 7 px, 7 %", {"1=0.363889", "2=0.0766667", "3=0.14", "4=0.0116667"},
       {"--angle", "131", "--distance", "23", "--blur", "7", "--intensity", "7", "--composite"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = Melt(c.properties);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(SameFrames(ReadRaw("out.rgba"), RenderedByProgram(kFrames, c.program)));
  }
}

// MLT hands packed rows at any width: a width ffmpeg would pad renders right, without a word.
TEST_F(Frei0rInMelt, AWidthFfmpegWouldPadIsTheProgramsRenderWithoutAWarning) {
  width = 50;
  ASSERT_NO_FATAL_FAILURE(MakeClip(kFrames));
  const Outcome r = Melt({"0=#336699", "1=0.375", "2=0.05", "3=0.1", "4=0.25"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("shadowfx:"), std::string::npos) << r.err;
  EXPECT_TRUE(SameFrames(ReadRaw("out.rgba"),
                         RenderedByProgram(kFrames, {"--color", "336699", "--angle", "135", "--distance", "15",
                                                     "--blur", "5", "--intensity", "150", "--composite"})));
}

TEST_F(Frei0rInMelt, WithoutASoundModuleSaysSoOnceAndLetsFramesThrough) {
  ASSERT_NO_FATAL_FAILURE(MakeClip(kFrames));
  const std::string built = testfrei0r::Slurp(SHADOWFX_MODULE_PATH);
  struct Case {
    const char* what;
    bool present;
    size_t size;
    const char* cause;
  };
  // A module cut short: melt died of SIGBUS, in the filter's loader and, while the module lay
  // in the frei0r folder itself, in MLT's own look through that folder.
  const std::string missing = "not found beside the plug-in, in " + (root / "plugins").string() + " or " +
                              std::filesystem::canonical(module.parent_path()).string();
  const Case cases[] = {{"missing", false, 0, missing.c_str()},
                        {"cut short", true, 100000, "cannot load module: the file is cut short"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(module);
    if (c.present) std::ofstream(module, std::ios::binary) << built.substr(0, c.size);
    const Outcome r = Melt({"2=0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t said = 0;
    for (const std::string& line : testfrei0r::Lines(r.err))
      if (line.find("LMX_Drop_Shadow.so") != std::string::npos) {
        ++said;
        EXPECT_NE(line.find(c.cause), std::string::npos) << line;
      }
    EXPECT_EQ(said, 1u) << r.err;
    EXPECT_TRUE(SameFrames(ReadRaw("out.rgba"), framePixels));
    // What Kdenlive and Shotcut do as they start: list the filter and its parameters.
    const Outcome query = Run({"melt", "-query", "filter=frei0r.shadowfx"});
    EXPECT_EQ(query.status, 0) << query.err;
    EXPECT_NE(query.out.find("Distance"), std::string::npos) << query.out;
  }
}

// A line goes through MLT's log, as a warning: melt shows it on stderr once and as it was
// worded, also when told to show no progress, and not when told to be quiet. The filter,
// without its module, lies in a folder whose name holds printf's conversions.
TEST_F(Frei0rInMelt, ALineGoesThroughMltsLogAsWorded) {
  ASSERT_NO_FATAL_FAILURE(MakeClip(2));
  std::filesystem::path lone = root / "fmt %s%n%%";
  testfrei0r::PlaceFilter(lone, false);
  lone = std::filesystem::canonical(lone);
  const std::string want =
      "shadowfx: LMX_Drop_Shadow.so: not found beside the plug-in, in " + lone.string() + "; frames pass through unchanged";
  struct Case {
    const char* option;
    size_t said;
  };
  const Case cases[] = {{"", 1}, {"-silent", 1}, {"-quiet", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.option != 0 ? c.option : "no option");
    std::vector<std::string> options;
    if (*c.option != 0) options.push_back(c.option);
    const Outcome r = Melt({"2=0.1"}, {}, {{"FREI0R_PATH", lone.string()}}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t said = 0, other = 0;
    for (const std::string& line : testfrei0r::Lines(r.err)) {
      if (line == want) ++said;
      else if (line.find("shadowfx") != std::string::npos) ++other;
    }
    EXPECT_EQ(said, c.said) << r.err;
    EXPECT_EQ(other, 0u) << r.err;
  }
}

// MLT's own data folder, where the install adds the filter's entry to the list of
// parameters that follow a scaled preview.
constexpr const char* kMltData = "/usr/share/mlt-7";

TEST_F(Frei0rInMelt, InAHalfScalePreviewDistanceAndBlurHalveOnceInstalled) {
  if (!std::filesystem::is_regular_file(std::string(kMltData) + "/frei0r/resolution_scale.yml"))
    GTEST_SKIP() << "no MLT data folder at " << kMltData;
  ASSERT_NO_FATAL_FAILURE(MakeClip(kFrames));
  // MLT's data as it is, but for a copy of its frei0r folder, installed into.
  const std::filesystem::path data = root / "system" / "usr" / "share" / "mlt-7";
  std::filesystem::create_directories(data);
  for (const auto& entry : std::filesystem::directory_iterator(kMltData)) {
    if (entry.path().filename() == "frei0r")
      std::filesystem::copy(entry.path(), data / "frei0r", std::filesystem::copy_options::recursive);
    else
      std::filesystem::create_directory_symlink(entry.path(), data / entry.path().filename());
  }
  // dpkg's records of the system, to set MLT's list aside.
  std::filesystem::create_directories(root / "system" / "var" / "lib" / "dpkg");
  { std::ofstream(root / "system" / "var" / "lib" / "dpkg" / "status"); }
  const Outcome installed = Run({std::string(SHADOWFX_SOURCE_DIR) + "/scripts/install-frei0r.sh", SHADOWFX_BINARY_DIR,
                                 "--user-dir", (root / "home").string(), "--system", "--root", (root / "system").string()});
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::map<std::string, std::string> env{{"MLT_DATA", data.string()},
                                               {"FREI0R_PATH", (root / "home" / ".frei0r-1" / "lib").string()}};

  // The frames as MLT scales them for the preview, without the filter, become the layers.
  width /= 2;
  height /= 2;
  Outcome r = Melt({}, {"scale=0.5"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::vector<uint8_t>> scaled = ReadRaw("out.rgba");
  ASSERT_EQ(int(scaled.size()), kFrames);
  for (int k = 0; k < kFrames; ++k) {
    shadowfx::RgbaImage f;
    f.width = width;
    f.height = height;
    f.pixels = scaled[size_t(k)];
    ASSERT_NO_FATAL_FAILURE(WriteFrame(k, f));
  }
  // 0.1 and 0.2 are 30 and 10 pixels at full size, so 15 and 5 in the half-size preview.
  r = Melt({"1=0.375", "2=0.1", "3=0.2"}, {"scale=0.5"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameFrames(ReadRaw("out.rgba"),
                         RenderedByProgram(kFrames, {"--angle", "135", "--distance", "15", "--blur", "5", "--composite"})));
}

}  // namespace
