// The filter in ffmpeg: a clip through -vf frei0r=shadowfx, every output frame against the
// shadowfx program's render of the same frame cropped to it; and a module missing or
// broken beside the filter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/frei0r/video_tools.h"
#include "tests/support/broken_modules.h"

namespace {

using testfrei0r::Outcome;
using testfrei0r::SameFrames;

constexpr int kFrames = 5;

class Frei0rInFfmpeg : public testfrei0r::VideoTest {
 protected:
  // The clip through the filter with params, or through the graph given.
  Outcome Filter(const std::string& params, const std::string& graph = "") {
    return Run({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-i", (root / "clip.mkv").string(), "-vf",
                graph.empty() ? "frei0r=shadowfx:" + params : graph, "-f", "rawvideo", "-pix_fmt", "rgba",
                (root / "out.rgba").string()});
  }
};

TEST_F(Frei0rInFfmpeg, EveryFrameIsTheProgramsRenderCroppedToIt) {
  ASSERT_NO_FATAL_FAILURE(MakeClip(kFrames));
  struct Case {
    const char* what;
    std::string params;  // color|angle|distance|blur|intensity|high quality|shadow alone
    std::vector<std::string> program;
    std::vector<std::string> said = {};  // what each line on stderr holds, in order
  };
  const std::vector<std::string> values{"--color", "336699", "--angle", "135", "--distance", "15", "--blur", "5",
                                        "--intensity", "150"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), values.begin(), values.end());
    return more;
  };
  const Case cases[] = {
      {"layer over its shadow", "0x336699|0.375|0.05|0.1|0.25|y|n", with({"--composite"})},
      {"shadow alone", "0x336699|0.375|0.05|0.1|0.25|y|y", with({})},
      {"draft", "0x336699|0.375|0.05|0.1|0.25|n|n", with({"--composite", "--quality", "draft"})},
      // Outside [0, 1]: clamped to the nearer end, a NaN to 0, each said once.
      {"values clamped", "0x204000|1.5|-2|9|nan|y|n",
       {"--color", "204000", "--angle", "360", "--distance", "0", "--blur", "50", "--intensity", "0", "--composite"},
       {"Angle 1.5 is outside frei0r's 0 to 1 and is taken as 1 (360 degrees); 1.5 degrees would be 0.00416667",
        "Distance -2 is outside frei0r's 0 to 1 and is taken as 0 (0 pixels)",
        "Blur 9 is outside frei0r's 0 to 1 and is taken as 1 (50 pixels); 9 pixels would be 0.18",
        "Intensity is not a number and is taken as 0 (0 percent)"}},
      // Degrees, pixels and percent where frei0r wants [0, 1]: a new user's likeliest slip.
      {"values in their units", "0x204000|135|24|30|80|y|n",
       {"--color", "204000", "--angle", "360", "--distance", "300", "--blur", "50", "--intensity", "600",
        "--composite"},
       {"Angle 135 is outside frei0r's 0 to 1 and is taken as 1 (360 degrees); 135 degrees would be 0.375",
        "Distance 24 is outside frei0r's 0 to 1 and is taken as 1 (300 pixels); 24 pixels would be 0.08",
        "Blur 30 is outside frei0r's 0 to 1 and is taken as 1 (50 pixels); 30 pixels would be 0.6",
        "Intensity 80 is outside frei0r's 0 to 1 and is taken as 1 (600 percent); 80 percent would be 0.133333"}},
      {"a fraction of a pixel", "0x000000|0.3|0.0123|0.0777|1|y|n",
       {"--angle", "108", "--distance", "3.69", "--blur", "3.885", "--intensity", "600", "--composite"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = Filter(c.params);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string said;
    for (const std::string& line : c.said) said += "shadowfx: warning: " + line + "\n";
    EXPECT_EQ(r.err, said);
    EXPECT_TRUE(SameFrames(ReadRaw("out.rgba"), RenderedByProgram(kFrames, c.program)));
  }
}

// Frames large enough to be cut over the cores (in tiles, whose pixels go straight into the
// host's frame, where the cores allow): the same bytes. The width is a multiple of 16, as
// ffmpeg pads rows to 64 bytes.
TEST_F(Frei0rInFfmpeg, LargeFramesCutOverTheCoresAreTheProgramsRender) {
  width = 704;
  height = 400;
  ASSERT_NO_FATAL_FAILURE(MakeClip(2));
  const std::vector<std::string> values{"--color", "336699", "--angle", "200", "--distance", "21", "--blur", "50",
                                        "--intensity", "120"};
  for (const bool alone : {false, true}) {
    SCOPED_TRACE(alone ? "shadow alone" : "layer over its shadow");
    const Outcome r = Filter(std::string("0x336699|0.5555555555555556|0.07|1|0.2|y|") + (alone ? "y" : "n"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> program = values;
    if (!alone) program.push_back("--composite");
    EXPECT_TRUE(SameFrames(ReadRaw("out.rgba"), RenderedByProgram(2, program)));
  }
}

// ffmpeg pads rows to 64 bytes and frei0r passes no row length: at a width that is not a
// multiple of 16 the filter says so once, and the padding it names gives the program's render.
TEST_F(Frei0rInFfmpeg, AWidthFfmpegPadsIsSaidOnceAndPaddedThenCroppedIsTheProgramsRender) {
  width = 50;
  ASSERT_NO_FATAL_FAILURE(MakeClip(kFrames));
  const std::string params = "0x336699|0.375|0.05|0.1|0.25|y|n";
  const Outcome skewed = Filter(params);
  ASSERT_EQ(skewed.status, 0) << skewed.err;
  const std::vector<std::string> lines = testfrei0r::Lines(skewed.err);
  ASSERT_EQ(lines.size(), 1u) << skewed.err;
  EXPECT_EQ(lines[0].rfind("shadowfx: warning: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("frames 50 pixels wide"), std::string::npos) << lines[0];
  const std::string fix = "pad=ceil(iw/16)*16:ih:color=black@0,frei0r=shadowfx:...,crop=50:ih:0:0";
  ASSERT_NE(lines[0].find(fix), std::string::npos) << lines[0];

  const Outcome padded = Filter(params, "pad=ceil(iw/16)*16:ih:color=black@0,frei0r=shadowfx:" + params +
                                            ",crop=50:ih:0:0");
  ASSERT_EQ(padded.status, 0) << padded.err;
  EXPECT_EQ(padded.err, "");
  EXPECT_TRUE(SameFrames(ReadRaw("out.rgba"),
                         RenderedByProgram(kFrames, {"--color", "336699", "--angle", "135", "--distance", "15",
                                                     "--blur", "5", "--intensity", "150", "--composite"})));
}

TEST_F(Frei0rInFfmpeg, WithoutASoundModuleSaysSoOnceAndLetsFramesThrough) {
  ASSERT_NO_FATAL_FAILURE(MakeClip(kFrames));
  for (const testsupport::BrokenModule& c :
       testsupport::BrokenModules("LMX_Drop_Shadow.so", SHADOWFX_MODULE_PATH, SHADOWFX_FREI0R_PATH)) {
    SCOPED_TRACE(c.what);
    c.make(module);
    const Outcome r = Filter("0x336699|0.375|0.05|0.1|0.25|y|n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = testfrei0r::Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("shadowfx: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.cause), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("frames pass through unchanged"), std::string::npos) << lines[0];
    EXPECT_TRUE(SameFrames(ReadRaw("out.rgba"), framePixels));
  }
}

}  // namespace
