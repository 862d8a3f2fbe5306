// Rendering from a settings file (the preview's keys as JSON) and describing the effect as
// JSON: the file's values are the options' values, checked the same way; info --json gives
// what the module declares, in keys a settings file takes.
#if defined(SHADOWFX_CLI_PATH)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "hostsim/host.h"
#include "hostsim/module.h"
#include "png/png.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testcli::Outcome;
using testcli::Slurp;

class CliSettings : public testcli::ProgramTest {
 protected:
  CliSettings() : ProgramTest("shadowfx_settings") {}

  void SetUp() override {
    ProgramTest::SetUp();
    for (int i = 0; i < 2; ++i) {
      shadowfx::RgbaImage layer;
      layer.width = 15 + i;
      layer.height = 11;
      for (int p = 0; p < layer.width * layer.height; ++p)
        layer.pixels.insert(layer.pixels.end(), {uint8_t(p), 90, 30, uint8_t(p % 5 == 0 ? 0 : 255 - p)});
      Write("f" + std::to_string(i) + ".png", layer);
    }
  }

  // The two frames rendered into a folder of their own; their files.
  std::map<std::string, std::string> Render(const std::string& folder, std::vector<std::string> options) {
    std::vector<std::string> args = {"render", "f0.png", "f1.png", "-o", folder + "/", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome run = Shadowfx(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return Files(folder);
  }
};

TEST_F(CliSettings, AFileRendersAsTheSameOptionsDoAndOptionsWinOverIt) {
  Put("look.json", R"({"color": "#202060", "angle": 135, "distance": "0=2,1=12", "blur": 4.5,
                       "intensity": "80", "quality": "draft", "downsample": 2, "view": "composite",
                       "compression": "fast", "background": "336699"})");
  const std::vector<std::string> same = {"--color", "202060", "--angle", "135", "--distance", "0=2,1=12",
                                         "--blur", "4.5", "--intensity", "80", "--quality", "draft",
                                         "--downsample", "2", "--composite", "--compression", "fast",
                                         "--background", "336699"};
  const auto fromFile = Render("file", {"--settings", "look.json"});
  ASSERT_EQ(fromFile.size(), 2u);
  EXPECT_EQ(fromFile, Render("options", same));
  // An option given beside the file takes the place of the file's value.
  std::vector<std::string> changed = same;
  changed[7] = "1";
  changed[11] = "high";
  EXPECT_EQ(Render("overridden", {"--settings", "look.json", "--blur", "1", "--quality", "high"}),
            Render("changed", changed));
}

TEST_F(CliSettings, BadFilesAndValuesAreRefusedWithOneLineNamingTheKey) {
  const struct {
    const char* content;
    const char* expected;
  } cases[] = {
      {R"({"distance": 301})", "shadowfx: s.json: distance: 301 is outside the range 0 to 300\n"},
      // A number is the option's value as the file wrote it.
      {R"({"distance": 300.5})", "shadowfx: s.json: distance: 300.5 is outside the range 0 to 300\n"},
      {R"({"blur": "0=1,1=51"})", "shadowfx: s.json: blur: 51 (frame 1) is outside the range 0 to 50\n"},
      {R"({"angle": "east"})", "shadowfx: s.json: angle: 'east' is not a number\n"},
      {R"({"color": "blue"})", "shadowfx: s.json: color: 'blue' is not a colour; use RRGGBB or #RRGGBB\n"},
      {R"({"quality": "best"})", "shadowfx: s.json: quality: 'best' must be high or draft\n"},
      {R"({"downsample": 0})", "shadowfx: s.json: downsample: '0' must be a whole number from 1 to 30000\n"},
      {R"({"view": "side"})", "shadowfx: s.json: view: 'side' must be shadow or composite\n"},
      {R"({"compression": 9})", "shadowfx: s.json: compression: '9' must be fast, default or small\n"},
      {R"({"blur": true})", "shadowfx: s.json: blur: must be a string or a number, not boolean\n"},
      {R"({"blur": [1, 2]})", "shadowfx: s.json: blur: must be a string or a number, not array\n"},
      {R"({"blur": 1, "blur": 2})", "shadowfx: s.json: blur: given more than once\n"},
      {R"({"save": "1"})",
       "shadowfx: s.json: 'save' is not a setting; the settings are color, angle, distance, blur, intensity, "
       "quality, downsample, view, compression, background\n"},
      {R"({"background": "fff"})", "shadowfx: s.json: background: 'fff' is not a colour; use RRGGBB or #RRGGBB\n"},
      {R"([{"blur": 1}])", "shadowfx: s.json: must hold one JSON object, such as {\"distance\": 24}\n"},
      {R"({"blur": 1)", "shadowfx: s.json: not valid JSON: parse error at line 1, column 11: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Put("s.json", c.content);
    const std::set<std::string> before = Listing();
    const Outcome run = Shadowfx({"render", "f0.png", "-o", "out.png", "--settings", "s.json"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(c.expected, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Listing(), before);
  }
  const Outcome missing = Shadowfx({"render", "f0.png", "-o", "out.png", "--settings", "none.json"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "shadowfx: none.json: cannot open: No such file or directory\n");
}

TEST_F(CliSettings, StandardInputHoldsTheSettingsForDash) {
  Put("look.json", R"({"color": "#202060", "distance": "0=2,1=12", "blur": 4.5, "view": "composite"})");
  Put("bad.json", R"({"blur": 1)");
  const int look = open(At("look.json").c_str(), O_RDONLY | O_CLOEXEC);
  const int bad = open(At("bad.json").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(look, 0);
  ASSERT_GE(bad, 0);
  const Outcome run = Shadowfx({"render", "f0.png", "f1.png", "-o", "stdin/", "-q", "--settings", "-"}, {{0, look}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Files("stdin"), Render("file", {"--settings", "look.json"}));
  const Outcome refused = Shadowfx({"render", "f0.png", "-o", "out.png", "--settings", "-"}, {{0, bad}});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.rfind("shadowfx: standard input: not valid JSON: ", 0), 0u) << refused.err;
  const Outcome twice = Shadowfx({"render", "-", "-o", "out.png", "--settings", "-"}, {{0, look}});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err, "shadowfx: -: standard input can be read only once\n");
  close(look);
  close(bad);
}

TEST_F(CliSettings, InfoJsonGivesTheDeclarationsInTheKeysASettingsFileTakes) {
  std::string error;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(SHADOWFX_MODULE_PATH, &error);
  ASSERT_TRUE(module) << error;
  hostsim::Host host;
  hostsim::Session session(host, *module);
  std::vector<hostsim::Registration> registrations;
  ASSERT_EQ(session.Register(&registrations), 0);
  ASSERT_EQ(session.GlobalSetup(), 0);
  ASSERT_EQ(session.ParamsSetup(), 0);

  const Outcome run = Shadowfx({"info", "--json", "--module", SHADOWFX_MODULE_PATH});
  ASSERT_EQ(run.status, 0) << run.err;
  const json info = json::parse(run.out);
  EXPECT_EQ(info["module"]["path"], SHADOWFX_MODULE_PATH);
  EXPECT_EQ(info["module"]["versionWord"], host.out.version);
  const Outcome version = Shadowfx({"--version", "--module", SHADOWFX_MODULE_PATH});
  EXPECT_EQ(version.out.rfind("shadowfx " + info["program"]["version"].get<std::string>() + "\n", 0), 0u)
      << version.out;
  ASSERT_EQ(info["effects"].size(), registrations.size());
  EXPECT_EQ(info["effects"][0]["matchName"], registrations[0].matchName);
  EXPECT_EQ(info["effects"][0]["entryPoint"], registrations[0].entryPoint);

  const json& controls = info["controls"];
  ASSERT_EQ(controls.size(), 5u);
  for (size_t i = 2; i < 5; ++i) {
    const SliderParam& s = host.params[i].u.slider;
    EXPECT_EQ(controls[i]["type"], "slider");
    EXPECT_EQ(controls[i]["default"], s.deflt / 65536.0);
    EXPECT_EQ(controls[i]["validMin"], s.validMin / 65536.0);
    EXPECT_EQ(controls[i]["validMax"], s.validMax / 65536.0);
  }
  EXPECT_EQ(controls[1]["default"], host.params[1].u.angle.deflt / 65536.0);

  // Each control's default, written to a settings file under its key, is the default render.
  json defaults = json::object();
  for (const json& c : controls) {
    EXPECT_EQ(c["option"], "--" + c["key"].get<std::string>());
    defaults[c["key"].get<std::string>()] = c["default"];
  }
  Put("defaults.json", defaults.dump());
  EXPECT_EQ(Render("from-defaults", {"--settings", "defaults.json"}), Render("plain", {}));
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(CliSettings, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
