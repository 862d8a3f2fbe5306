// Output names from a pattern: each field filled in as plain text, shadows written beside
// their layers, and every name of a batch checked before any frame is rendered.
#if defined(SHADOWFX_CLI_PATH)

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/output_names.h"
#include "png/png.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using shadowfx::OutputPattern;
using shadowfx::RgbaImage;
using testcli::Outcome;
using testcli::Slurp;

TEST(OutputPattern, FieldsAreFilledInAsText) {
  struct Case {
    const char* pattern;
    const char* input;
    int64_t frame;
    const char* expected;
  } cases[] = {
      {"{dir}/{stem}_shadow.png", "shots/a/shot_0047.png", 47, "shots/a/shot_0047_shadow.png"},
      {"{dir}/{stem}_shadow.png", "layer.png", 0, "layer_shadow.png"},  // no "./" in front
      {"{dir}/{stem}.png", "/abs/x.y.png", 0, "/abs/x.y.png"},
      {"out/f{frame:04}.png", "a.png", 47, "out/f0047.png"},
      {"out/f{frame:02}.png", "a.png", 12345, "out/f12345.png"},  // wider than asked: whole
      {"out/{frame}.png", "a.png", 7, "out/7.png"},
      {"out/f{frame:01}.png", "a.png", 7, "out/f7.png"},
      {"out/f{frame:010}.png", "a.png", 47, "out/f0000000047.png"},
      {"out/f{frame:018}.png", "a.png", 47, "out/f000000000000000047.png"},
      {"{stem}.png", "-", 0, "stdin.png"},
      // Printf and shell syntax are plain characters; only our braces mean anything.
      {"%s%n%x$(rm)`id`;{stem}.png", "a.png", 0, "%s%n%x$(rm)`id`;a.png"},
      {"{{stem}}_{stem}.png", "a.png", 0, "{stem}_a.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    OutputPattern pattern;
    std::string cause;
    ASSERT_TRUE(pattern.Parse(c.pattern, &cause)) << cause;
    EXPECT_EQ(pattern.Expand(c.input, c.frame), c.expected);
  }
  for (const char* bad : {"{name}.png", "{stem", "stem}.png", "{frame:0x}.png", "{}.png", "{ stem }.png"}) {
    OutputPattern pattern;
    std::string cause;
    EXPECT_FALSE(pattern.Parse(bad, &cause)) << bad;
    EXPECT_NE(cause.find("the fields are {dir}, {stem}, {frame} and {frame:0N}"), std::string::npos) << cause;
  }
  // A width written another way is named with what to write instead.
  const struct {
    const char* pattern;
    const char* cause;
  } mistakes[] = {
      {"{frame:4}.png", "{frame:4}: the width needs its zero in front: {frame:04}"},
      {"{frame:0001}.png", "{frame:0001}: give the number of digits after the zero: {frame:04} pads to 4"},
      {"{frame:004}.png", "{frame:004}: give the number of digits after the zero: {frame:03} pads to 3"},
      {"{frame:00}.png", "{frame:00}: pads to 0 digits; a frame number has 1 to 18, so the width is 1 to 18"},
      {"{frame:019}.png", "{frame:019}: pads to 19 digits; a frame number has 1 to 18, so the width is 1 to 18"},
      {"out/%04d.png", "%04d is a printf field, which is not read here; use {frame:04}"},
      {"{dir}/%d.png", "%d is a printf field, which is not read here; use {frame}"},
  };
  for (const auto& m : mistakes) {
    OutputPattern pattern;
    std::string cause;
    EXPECT_FALSE(pattern.Parse(m.pattern, &cause)) << m.pattern;
    EXPECT_EQ(cause, m.cause);
  }
}

class CliOutputNames : public testcli::ProgramTest {
 protected:
  CliOutputNames() : ProgramTest("shadowfx_names") {}

  RgbaImage Layer(int32_t w, int32_t h) {
    RgbaImage image;
    image.width = w;
    image.height = h;
    for (int32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {9, 8, 7, uint8_t(i * 13)});
    return image;
  }
};

TEST_F(CliOutputNames, ShadowsGoBesideTheirLayers) {
  fs::create_directories(work / "a");
  fs::create_directories(work / "b");
  Write("a/shot_0001.png", Layer(11, 7));
  Write("b/shot_0002.png", Layer(8, 12));
  const Outcome run = Shadowfx({"render", "a/shot_0001.png", "b/shot_0002.png", "-o", "{dir}/{stem}_shadow.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("a/shot_0001_shadow.png: ", 0), 0u) << run.out;
  ASSERT_EQ(Shadowfx({"render", "b/shot_0002.png", "-o", "alone.png"}).status, 0);
  EXPECT_EQ(Slurp(work / "b/shot_0002_shadow.png"), Slurp(work / "alone.png"));

  // The folders given whole now hold the shadows too: a run over them again is refused
  // rather than rendering shadows of shadows.
  const Outcome again = Shadowfx({"render", "a", "b", "-o", "{dir}/{stem}_shadow.png"});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err,
            "shadowfx: a/shot_0001.png: its output a/shot_0001_shadow.png is also an input; choose another output "
            "or leave it out of the inputs\n");
  // Folders a pattern names are made, and taken away again when nothing was written.
  const Outcome sequence = Shadowfx({"render", "a/shot_0001.png", "b/shot_0002.png", "-o", "seq/f{frame:03}.png",
                                     "--frame-numbers", "names"});
  ASSERT_EQ(sequence.status, 0) << sequence.err;
  EXPECT_EQ(Slurp(work / "seq/f002.png"), Slurp(work / "alone.png"));
  Put("bad.png", "not a PNG");
  EXPECT_EQ(Shadowfx({"render", "bad.png", "-o", "new/deeper/{stem}.png"}).status, 1);
  EXPECT_FALSE(fs::exists(work / "new"));
}

TEST_F(CliOutputNames, NamesThatCannotAllBeWrittenAreRefusedBeforeAnyRender) {
  Write("x.png", Layer(5, 5));
  Write("y.png", Layer(6, 5));
  Write("x_s.png", Layer(4, 4));
  fs::create_directory(work / "sub");
  fs::create_directory(work / "other");
  Write("sub/x.png", Layer(3, 3));
  Write("other/x.png", Layer(3, 2));
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"x.png", "y.png", "-o", "same{{}}.png"}, "shadowfx: y.png: its output same{}.png is also that of x.png\n"},
      // Two spellings of one file are one output.
      {{"sub/x.png", "other/x.png", "-o", "{dir}/../o_{stem}.png"},
       "shadowfx: other/x.png: its output other/../o_x.png is also that of sub/x.png\n"},
      {{"x.png", "x_s.png", "-o", "{stem}_s.png"},
       "shadowfx: x.png: its output x_s.png is also an input; choose another output or leave it out of the "
       "inputs\n"},
      {{"x.png", "-o", "{dir}/{stem}.png"}, "shadowfx: x.png: is the input file; choose another output\n"},
      // The same mistake has the same code whichever way the output is named.
      {{"x.png", "-o", "x.png"}, "shadowfx: x.png: is the input file; choose another output\n"},
      {{"sub/x.png", "-o", "sub/../sub/x.png"}, "shadowfx: sub/../sub/x.png: is the input file; choose another output\n"},
      {{"sub/x.png", "-o", "sub/"}, "shadowfx: sub/x.png: is the input file; choose another output\n"},
      {{"x.png", "y.png", "-o", "{stem}_shadow"},
       "shadowfx: x_shadow: only PNG files are written; give the output a .png name\n"},
      {{"x.png", "y.png", "-o", "out/shot_%04d.png"},
       "shadowfx: out/shot_%04d.png: %04d is a printf field, which is not read here; use {frame:04}\n"},
      {{"x.png", "y.png", "-o", "{stem}.jpg"},
       "shadowfx: x.jpg: only PNG files are written; give the output a .png name\n"},
      {{"x.png", "-o", "{dir}/"}, "shadowfx: x.png: its output './' names no file\n"},
      {{"x.png", "-o", "{stem}/.."}, "shadowfx: x.png: its output 'x/..' names no file\n"},
      {{"x.png", "-o", "{nmae}.png"},
       "shadowfx: {nmae}.png: unknown field {nmae}; the fields are {dir}, {stem}, {frame} and {frame:0N}; {{ "
       "and }} are braces\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::set<std::string> before = Listing();
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Shadowfx(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.expected);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Listing(), before);
  }
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(CliOutputNames, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
