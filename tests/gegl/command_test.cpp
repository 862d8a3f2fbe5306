// The operation in Debian's gegl command: a table of layers and values whose outputs are
// byte for byte `shadowfx render` of the same layer (with --composite unless the shadow alone
// is asked); the same graph on one and on eight of GEGL's threads and in small tiles and
// chunks, so that the output is made of many rectangles; a module missing or broken beside
// the operation; and the install into the user's GEGL folder and its removal.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/gegl/gegl_tools.h"
#include "tests/support/broken_modules.h"

namespace {

using testgegl::GeglTest;
using testgegl::Outcome;
using testgegl::SamePixels;

// A number as both programs read it back, to the last bit.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return std::string(text);
}

// One set of values, as both programs take them.
struct Values {
  std::string color = "000000";
  double angle = 120, distance = 5, blur = 5, intensity = 0;
  bool draft = false, alone = false;

  std::vector<std::string> Properties() const {
    return {"color=#" + color, "angle=" + Number(angle), "distance=" + Number(distance), "blur=" + Number(blur),
            "intensity=" + Number(intensity), std::string("high-quality=") + (draft ? "false" : "true"),
            std::string("shadow-alone=") + (alone ? "true" : "false")};
  }
  std::vector<std::string> Options() const {
    std::vector<std::string> o{"--color", color, "--angle", Number(angle), "--distance", Number(distance),
                               "--blur", Number(blur), "--intensity", Number(intensity), "--quality",
                               draft ? "draft" : "high"};
    if (!alone) o.push_back("--composite");
    return o;
  }
};

class GeglCommand : public GeglTest {
 protected:
  // A sample layer of the given size, at name.
  void Sample(const std::string& name, int width, int height) {
    const Outcome made = Shadowfx({"sample", (root / name).string(), "--size",
                                   std::to_string(width) + "x" + std::to_string(height)});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // The gegl command's output for the layer (moved by dx, dy on GEGL's canvas) and values,
  // and the program's render of the layer: the same pixels.
  void ExpectSameAsProgram(const std::string& layer, int dx, int dy, const Values& v,
                           const std::map<std::string, std::string>& env = {}, Outcome* gegl = nullptr) {
    std::vector<std::string> chain{"gegl:load", "path=" + (root / layer).string()};
    if (dx != 0 || dy != 0)
      chain.insert(chain.end(), {"gegl:translate", "x=" + std::to_string(dx), "y=" + std::to_string(dy)});
    chain.push_back("shadowfx:drop-shadow");
    for (const std::string& p : v.Properties()) chain.push_back(p);
    const Outcome ran = Gegl("gegl.png", chain, env);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(testgegl::LinesWith(ran.err, "shadowfx"), std::vector<std::string>{}) << ran.err;
    std::vector<std::string> render{"render", (root / layer).string(), "-o", (root / "cli/program.png").string()};
    for (const std::string& o : v.Options()) render.push_back(o);
    const Outcome program = Shadowfx(render);
    ASSERT_EQ(program.status, 0) << program.err;
    EXPECT_TRUE(SamePixels(Image("gegl.png"), Image("cli/program.png")));
    if (gegl != nullptr) *gegl = ran;
  }
};

TEST_F(GeglCommand, IsTheProgramsRenderForATableOfLayersAndValues) {
  ASSERT_NO_FATAL_FAILURE(Sample("sample.png", 96, 72));
  ASSERT_NO_FATAL_FAILURE(Sample("small.png", 40, 30));
  // The sample inside a wide transparent border: the layer's edges hold nothing.
  {
    shadowfx::RgbaImage sample = Image("sample.png"), framed;
    framed.width = 140;
    framed.height = 110;
    framed.pixels.assign(size_t(framed.width) * framed.height * 4, 0);
    for (int y = 0; y < sample.height; ++y)
      std::memcpy(framed.Row(y + 21) + 4 * 17, sample.Row(y), size_t(sample.width) * 4);
    ASSERT_NO_FATAL_FAILURE(Write("edges.png", framed));
  }
  struct Case {
    const char* what;
    const char* layer;
    int dx, dy;  // where GEGL puts the layer
    Values values;
  };
  const Case cases[] = {
      {"the module's defaults", "sample.png", 0, 0, {}},
      {"a layer moved on the canvas, the shadow alone", "sample.png", 13, -7,
       {"336699", 135, 24, 30, 80, false, true}},
      {"a layer moved, over its shadow", "sample.png", -40, 25, {"202060", 300, 12.3, 7.7, 150, false, false}},
      {"transparent edges", "edges.png", 5, 9, {"800000", 45, 9.5, 12, 40, false, false}},
      {"draft, a fraction of a pixel", "sample.png", 0, 0, {"000000", 200, 7.5, 6, 0, true, false}},
      {"Blur 0 at high quality", "sample.png", 3, 3, {"004000", 100, 3.3, 0, 0, false, false}},
      {"Blur 0 in draft", "sample.png", 0, 0, {"004000", 100, 3.3, 0, 0, true, true}},
      {"Blur 50 and Intensity 600", "sample.png", -9, 4, {"102030", 160, 17.25, 50, 600, false, false}},
      {"the shadow far off the layer", "small.png", 0, 0, {"000000", 200, 300, 3, 50, false, false}},
      {"far off, the shadow alone", "small.png", 60, -30, {"ff8800", 33, 299.5, 0, 0, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSameAsProgram(c.layer, c.dx, c.dy, c.values);
  }
}

// GEGL cuts what it asks for by its chunks and spreads the work over its threads; the
// operation cuts a large rectangle into tiles for them. Every way gives the same bytes.
TEST_F(GeglCommand, ManyRectanglesOnOneOrEightThreadsGiveTheSameBytes) {
  ASSERT_NO_FATAL_FAILURE(Sample("large.png", 700, 520));
  const Values v{"336699", 210, 21.4, 40, 120, false, false};
  struct Setup {
    const char* what;
    std::map<std::string, std::string> env;
    int atLeast;  // rectangles GEGL asks for
  };
  const Setup setups[] = {
      {"one thread, the whole frame at once", {{"GEGL_THREADS", "1"}}, 1},
      {"eight threads sharing the frame's tiles", {{"GEGL_THREADS", "8"}}, 1},
      {"one thread, small chunks of small tiles",
       {{"GEGL_THREADS", "1"}, {"GEGL_TILE_SIZE", "32x16"}, {"GEGL_CHUNK_SIZE", "1000"}}, 30},
      {"eight threads, rectangles of a few pixels",
       {{"GEGL_THREADS", "8"}, {"GEGL_TILE_SIZE", "16x16"}, {"GEGL_CHUNK_SIZE", "100"}}, 500},
  };
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.what);
    std::map<std::string, std::string> env = s.env;
    env["G_MESSAGES_DEBUG"] = "shadowfx";
    Outcome ran;
    ExpectSameAsProgram("large.png", 11, -5, v, env, &ran);
    // GLib writes debug lines to standard output.
    EXPECT_GE(int(testgegl::LinesWith(ran.out, "rendered").size()), s.atLeast) << ran.out;
  }
}

// Without a sound module beside it the operation says so once, on GEGL's log, and passes
// the layer through: a GIMP filter that stays in place, settings and all, until the module
// is back, rather than a filter GIMP cannot find or an image it cannot show.
TEST_F(GeglCommand, WithoutASoundModuleSaysSoOnceAndPassesTheLayerThrough) {
  ASSERT_NO_FATAL_FAILURE(Sample("sample.png", 96, 72));
  const std::filesystem::path module = root / "operations" / "LMX_Drop_Shadow.module";
  for (const testsupport::BrokenModule& c :
       testsupport::BrokenModules("LMX_Drop_Shadow.module", SHADOWFX_MODULE_PATH, SHADOWFX_GEGL_PATH)) {
    SCOPED_TRACE(c.what);
    c.make(module);
    const Outcome ran = Gegl("gegl.png", {"gegl:load", "path=" + (root / "sample.png").string(), "gegl:translate",
                                          "x=4", "y=-3", "shadowfx:drop-shadow", "distance=20", "blur=9"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::vector<std::string> lines = testgegl::LinesWith(ran.err, "shadowfx");
    ASSERT_EQ(lines.size(), 1u) << ran.err;
    EXPECT_NE(lines[0].find("shadowfx: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.cause), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("the layer passes through unchanged"), std::string::npos) << lines[0];
    EXPECT_TRUE(SamePixels(Image("gegl.png"), Image("sample.png")));
  }
}

// The install into the user's GEGL folder (XDG_DATA_HOME, else ~/.local/share), where the
// gegl command finds the operation with no GEGL_PATH of its own; the uninstall takes away
// what the install wrote, and only that.
TEST_F(GeglCommand, InstallsWhereGeglLooksAndUninstallRemovesWhatItWrote) {
  const std::string script = SHADOWFX_SOURCE_DIR "/scripts/install-gegl.sh";
  const std::filesystem::path data = root / "data";
  const std::filesystem::path dir = data / "gegl-0.4/plug-ins/shadowfx";
  const std::map<std::string, std::string> env{{"XDG_DATA_HOME", data.string()}};
  Outcome r = Run({script, SHADOWFX_BINARY_DIR}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("installed shadowfx:drop-shadow into " + dir.string()), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "shadowfx-gegl.so"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "LMX_Drop_Shadow.module"));

  ASSERT_NO_FATAL_FAILURE(Sample("sample.png", 50, 40));
  // GEGL's own operations and the user's folder: what a user's gegl loads.
  r = Run({"env", "-u", "GEGL_PATH", "gegl", "-o", (root / "gegl.png").string(), "--", "gegl:load",
           "path=" + (root / "sample.png").string(), "shadowfx:drop-shadow", "blur=3"},
          env);
  ASSERT_EQ(r.status, 0) << r.err;
  const Outcome program = Shadowfx({"render", (root / "sample.png").string(), "-o",
                                    (root / "cli/program.png").string(), "--blur", "3", "--composite"});
  ASSERT_EQ(program.status, 0) << program.err;
  EXPECT_TRUE(SamePixels(Image("gegl.png"), Image("cli/program.png")));

  // A file of the user's own in the folder stays, and so does the folder.
  { std::ofstream(dir / "notes.txt") << "mine"; }
  r = Run({script, "--uninstall"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("removed shadowfx-gegl.so LMX_Drop_Shadow.module from " + dir.string()), std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "shadowfx-gegl.so"));
  EXPECT_FALSE(std::filesystem::exists(dir / "LMX_Drop_Shadow.module"));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
  std::filesystem::remove(dir / "notes.txt");
  // Without XDG_DATA_HOME: ~/.local/share; the empty folder goes with the files.
  const std::filesystem::path home = root / "home";
  r = Run({"env", "-u", "XDG_DATA_HOME", script, SHADOWFX_BINARY_DIR});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::filesystem::path standard = home / ".local/share/gegl-0.4/plug-ins/shadowfx";
  EXPECT_TRUE(std::filesystem::is_regular_file(standard / "shadowfx-gegl.so")) << r.out;
  r = Run({"env", "-u", "XDG_DATA_HOME", script, "--uninstall"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(standard));
  EXPECT_TRUE(std::filesystem::exists(standard.parent_path()));
  // A relative XDG_DATA_HOME, which GLib would not read, is refused before anything is written.
  r = Run({script, SHADOWFX_BINARY_DIR}, {{"XDG_DATA_HOME", "relative/data"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("XDG_DATA_HOME must be an absolute path"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(root / "relative"));
}

}  // namespace
