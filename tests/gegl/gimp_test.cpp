// The operation in GIMP 2.10, on a virtual display. GIMP 2.10 reaches a GEGL operation that
// is not one of its own filters only through Tools › GEGL Operation, so the test drives that
// dialog by keys as a user does: it finds the operation in the dialog's list (which proves
// GIMP lists it), types the values into its fields and presses OK; the layer GIMP then holds
// is read back through GIMP's Script-Fu server, started inside that GIMP on 127.0.0.1, and
// compared with `shadowfx render --composite` of the same layer: pixels and place.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "gimp_sandbox.h"
#include "png_pixels.h"
#include "tests/gegl/script_fu_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using gimp_test::ReadText;
using gimp_test::ShellQuote;

// The number of matches of pattern in the file now.
int Count(const std::string& path, const std::string& pattern) {
  const std::string text = ReadText(path);
  const std::regex re(pattern);
  return int(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// Waits up to seconds for done(); its last answer.
template <typename Done>
bool WaitUntil(int seconds, Done done) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST(GeglInGimp, ListedInTheGeglToolAndAppliedToALayerAsTheProgramRendersIt) {
  gimp_test::GimpSandbox sandbox;
  std::string error;
  ASSERT_TRUE(sandbox.Make(SHADOWFX_BINARY_DIR "/tests/gegl/gimp", &error)) << error;
  const std::string dir = sandbox.dir();
  SCOPED_TRACE("sandbox " + dir);
  // Installed as a user installs it, into the sandbox's own XDG_DATA_HOME.
  ASSERT_EQ(0, sandbox.Run(ShellQuote(SHADOWFX_SOURCE_DIR "/scripts/install-gegl.sh") + " " +
                               ShellQuote(SHADOWFX_BINARY_DIR),
                           dir + "/install.log"))
      << ReadText(dir + "/install.log");
  ASSERT_EQ(0, sandbox.Run(ShellQuote(SHADOWFX_CLI_PATH) + " sample in.png --size 120x90", dir + "/sample.log"));

  // A display of our own: no socket file, no lock file, a display number the server picks.
  const std::string xlog = dir + "/xvfb.log", displayFile = dir + "/display.txt";
  gimp_test::Process xvfb(sandbox.Line(ShellQuote(SHADOWFX_XVFB) +
                                           " -displayfd 3 -nolock -nolisten tcp -nolisten unix -listen local"
                                           " -screen 0 1280x1024x24 3>" +
                                           ShellQuote(displayFile),
                                       xlog));
  ASSERT_TRUE(xvfb.started());
  std::smatch m;
  std::string displayNumber;
  ASSERT_TRUE(WaitUntil(30, [&] {
    const std::string text = ReadText(displayFile);
    if (!std::regex_search(text, m, std::regex("(\\d+)\\n"))) return false;
    displayNumber = m[1];
    return true;
  })) << ReadText(xlog);
  const std::string display = "DISPLAY=:" + displayNumber;

  // GIMP with its Script-Fu server on a port the system picks, in English, whose menus and
  // window titles the keys and searches below name.
  const std::string log = dir + "/gimp.log", serverLog = dir + "/server.log";
  gimp_test::Process gimp(sandbox.Line(
      "gimp-2.10 -n -d -f -b " + ShellQuote("(plug-in-script-fu-server 1 \"127.0.0.1\" 0 \"" + serverLog + "\")"), log,
      display + " G_MESSAGES_DEBUG=shadowfx LANGUAGE=C LC_ALL=C.UTF-8"));
  ASSERT_TRUE(gimp.started());
  int port = 0;
  ASSERT_TRUE(WaitUntil(240, [&] {
    if (ReadText(serverLog).find("listening") == std::string::npos) return false;
    port = testgegl::ScriptFuPort(dir);
    return port != 0;
  })) << ReadText(log);
  std::string result;
  auto scheme = [&](const std::string& command) {
    const bool ok = testgegl::ScriptFu(port, command, &result);
    EXPECT_TRUE(ok) << command << ": " << result;
    return ok;
  };
  auto run = [&](const std::string& command, const std::string& output = "xdotool.log") {
    return sandbox.Run(command, dir + "/" + output, display, 30);
  };

  // The layer, moved on its canvas, in an image window.
  ASSERT_TRUE(scheme("(let* ((img (car (gimp-file-load 1 \"in.png\" \"in.png\")))"
                     " (layer (car (gimp-image-get-active-layer img))))"
                     " (gimp-layer-set-offsets layer 17 -11) (gimp-display-new img) (list img layer))"));
  ASSERT_TRUE(std::regex_search(result, m, std::regex("(\\d+) (\\d+)"))) << result;
  const std::string image = m[1], layer = m[2];
  // A key for the focused window, through GIMP's main loop once two Script-Fu calls after it
  // have come back: GIMP answers the server from the same loop, and the second call comes in
  // a turn of the loop after the one that read the key.
  auto key = [&](const std::string& what) {
    return run("xdotool " + what) == 0 && scheme("(gimp-version)") && scheme("(gimp-version)");
  };
  ASSERT_EQ(0, run("xdotool search --sync --name " + ShellQuote("in\\.png-") + " windowfocus --sync", "window.txt"));
  // Tools › GEGL Operation...
  ASSERT_TRUE(key("key alt+t"));
  ASSERT_TRUE(key("key g"));
  ASSERT_EQ(0, run("timeout 30 xdotool search --sync --name " + ShellQuote("^GEGL Operation$"), "dialog.txt"));
  const std::string found = ReadText(dir + "/dialog.txt");
  const std::string dialog = found.substr(0, found.find('\n'));
  ASSERT_FALSE(dialog.empty());
  ASSERT_EQ(0, run("xdotool windowfocus --sync " + dialog));

  // Down through the dialog's list until GIMP makes our operation.
  const std::string made = "shadowfx-DEBUG: [^\\n]* operation 0x[0-9a-f]+ made";
  const int before = Count(log, made);
  for (int steps = 0; steps < 300 && Count(log, made) == before; ++steps) ASSERT_TRUE(key("key Down"));
  ASSERT_GT(Count(log, made), before) << "GIMP's GEGL Operation dialog does not list shadowfx:drop-shadow";

  // Its fields, in the order the module declares the controls: Color, Angle, Distance,
  // Blur, Intensity. Tab selects a field's text, which typing replaces.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(key("key Tab"));
  for (const char* value : {"135", "14.5", "9", "60"}) {
    ASSERT_TRUE(key(std::string("type ") + value));
    ASSERT_TRUE(key("key Tab"));
  }
  ASSERT_EQ(0, run("import -window " + dialog + " " + ShellQuote(dir + "/gegl-dialog.png")));
  ASSERT_TRUE(key("key alt+o"));
  // Clipping "Adjust" grows the layer to the shadow's frame once the render is in.
  ASSERT_TRUE(WaitUntil(120, [&] {
    return testgegl::ScriptFu(port, "(gimp-drawable-width " + layer + ")", &result) && result != "(120)";
  })) << result;
  ASSERT_TRUE(scheme("(file-png-save2 1 " + image + " " + layer +
                     " \"gegl-layer.png\" \"gegl-layer.png\" 0 1 0 0 1 0 0 0 1)"));
  ASSERT_TRUE(scheme("(gimp-drawable-offsets " + layer + ")"));
  const std::string offsets = result;
  // GIMP quits at once, without asking about the image; the server has no time to answer.
  testgegl::ScriptFu(port, "(gimp-quit 1)", &result, 10);
  int status = -1;
  WaitUntil(60, [&] { return gimp.Ended(&status); });
  gimp.Stop();
  xvfb.Stop();

  ASSERT_EQ(0, sandbox.Run(ShellQuote(SHADOWFX_CLI_PATH) +
                               " render in.png -o program.png --composite --angle 135 --distance 14.5 --blur 9"
                               " --intensity 60",
                           dir + "/program.log"))
      << ReadText(dir + "/program.log");
  gimp_test::PngPixels got, want;
  ASSERT_TRUE(gimp_test::ReadPngPixels(dir + "/gegl-layer.png", &got, &error)) << error;
  ASSERT_TRUE(gimp_test::ReadPngPixels(dir + "/program.png", &want, &error)) << error;
  EXPECT_EQ("", gimp_test::ComparePixels(got, want, gimp_test::Deep::No));
  // The layer's place: where GIMP had the layer, plus the program's offset for the shadow.
  EXPECT_EQ(offsets, "(" + std::to_string(17 + want.offsetX) + " " + std::to_string(-11 + want.offsetY) + ")");
  // The dialog as the user saw it, kept beside the tests.
  std::error_code ec;
  std::filesystem::copy_file(dir + "/gegl-dialog.png", SHADOWFX_BINARY_DIR "/tests/gegl/gegl-dialog.png",
                             std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace
