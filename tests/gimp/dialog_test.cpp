// The plug-in's dialog on a virtual display: GIMP runs the procedure interactively twice
// in one batch. The first dialog opens with the module's controls and defaults, redraws
// its preview when Blur changes, and OK adds the shadow with the dialog's values; the
// second opens with those values, and Cancel adds nothing. Screenshots stay in the test's
// folder. The plug-in's debug lines tell what the dialog shows and when.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "declared_effect.h"
#include "gimp_sandbox.h"
#include "png_pixels.h"

namespace gimp_test {
namespace {

using Clock = std::chrono::steady_clock;

// The first match of pattern in the log at or after *from, waiting up to the given time
// while the log grows; *from moves past it. Empty when it never came.
std::string WaitFor(const std::string& log, const std::string& pattern, size_t* from,
                    int seconds, std::smatch* m) {
  const std::regex re(pattern);
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::string text = ReadText(log);
    if (*from < text.size()) {
      const std::string rest = text.substr(*from);
      if (std::regex_search(rest, *m, re)) {
        *from += size_t(m->position(0) + m->length(0));
        return m->str(0);
      }
    }
    if (Clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string Printed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string Batch(const char* name) {
  const std::string n = name;
  return "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"in.png\" \"in.png\")))"
         " (src (car (gimp-image-get-active-layer img))))"
         " (file-png-save2 RUN-NONINTERACTIVE img src \"" + n + "-before.png\" \"" + n +
         "-before.png\" 0 1 0 0 1 0 0 0 1)"
         " (catch (gimp-message \"failed " + n + "\")"
         " (plug-in-shadowfx RUN-INTERACTIVE img src (list 0 0 0) 0 0 0 0 1))"
         " (let* ((layers (gimp-image-get-layers img)) (n (car layers)))"
         " (gimp-message (string-append \"after " + n + " layers \" (number->string n)))"
         " (if (> n 1) (file-png-save2 RUN-NONINTERACTIVE img (aref (cadr layers) 1) \"" + n +
         "-shadow.png\" \"" + n + "-shadow.png\" 0 1 0 0 1 0 0 0 1)))"
         " (gimp-image-delete img))";
}

TEST(GimpDialog, OpensPreviewsAppliesAndRemembers) {
  GimpSandbox sandbox;
  std::string error;
  ASSERT_TRUE(sandbox.Make(SHADOWFX_BINARY_DIR "/tests/gimp/dialog", &error)) << error;
  ASSERT_TRUE(sandbox.InstallPlugin(&error)) << error;
  const std::string dir = sandbox.dir();
  ASSERT_EQ(0, sandbox.Run(ShellQuote(SHADOWFX_CLI_PATH) + " sample in.png --size 240x180",
                           dir + "/sample.log"));

  // What the module declares, as the dialog must show it.
  DeclaredEffect declared;
  ASSERT_TRUE(ReadDeclaredEffect(&declared, &error)) << error;
  const std::string& title = declared.name;
  std::string names;
  for (const std::string& name : declared.controls) names += " " + name;
  const hostsim::Controls& d = declared.defaults;
  const std::string defaults =
      "color " + std::to_string(d.color.red) + " " + std::to_string(d.color.green) + " " +
      std::to_string(d.color.blue) + " angle " + Printed(d.angle / 65536.0) + " distance " +
      Printed(d.distance / 65536.0) + " blur " + Printed(d.blur / 65536.0) + " intensity " +
      Printed(d.intensity / 65536.0) + " quality 1";
  const std::string changed = std::regex_replace(defaults, std::regex("blur \\S+"), "blur 20");

  // A display of our own: no socket file, no lock file, a display number the server picks.
  const std::string xlog = dir + "/xvfb.log", displayFile = dir + "/display.txt";
  Process xvfb(sandbox.Line(ShellQuote(SHADOWFX_XVFB) +
                                   " -displayfd 3 -nolock -nolisten tcp -nolisten unix"
                                   " -listen local -screen 0 1024x768x24 3>" +
                                   ShellQuote(displayFile),
                               xlog));
  ASSERT_TRUE(xvfb.started());
  size_t at = 0;
  std::smatch m;
  ASSERT_FALSE(WaitFor(displayFile, "(\\d+)\\n", &at, 30, &m).empty()) << ReadText(xlog);
  const std::string display = "DISPLAY=:" + m[1].str();

  const std::string log = dir + "/gimp.log";
  Process gimp(sandbox.Line(
      sandbox.BatchCommand(" -b " + ShellQuote(Batch("first")) + " -b " +
                               ShellQuote(Batch("second")) + " -b " + ShellQuote("(gimp-quit 0)")),
      log, display + " G_MESSAGES_DEBUG=shadowfx-gimp"));
  ASSERT_TRUE(gimp.started());
  auto run = [&](const std::string& command, const std::string& output = "xdotool.log") {
    return sandbox.Run(command, dir + "/" + output, display, 30);
  };
  auto screenshot = [&](const std::string& window, const std::string& file) {
    EXPECT_EQ(0, run("import -window " + window + " " + ShellQuote(dir + "/" + file)));
  };

  // Opens with the module's controls and defaults, and renders its preview.
  size_t pos = 0;
  ASSERT_FALSE(WaitFor(log, "dialog controls" + names + "\\n", &pos, 60, &m).empty())
      << ReadText(log);
  ASSERT_FALSE(WaitFor(log, "dialog " + defaults + "\\n", &pos, 5, &m).empty()) << ReadText(log);
  ASSERT_FALSE(WaitFor(log, "preview full " + defaults + " pixels (\\w+)", &pos, 30, &m).empty())
      << ReadText(log);
  const std::string firstPixels = m[1];
  ASSERT_EQ(0, run("xdotool search --sync --name " + ShellQuote("^" + title + "$"),
                   "window.txt"));
  const std::string found = ReadText(dir + "/window.txt");
  const std::string window = found.substr(0, found.find('\n'));
  ASSERT_FALSE(window.empty());
  screenshot(window, "dialog-defaults.png");

  // Blur typed into its field (reached by its label's mnemonic): a draft while it moves,
  // then the full preview, which differs from the first.
  ASSERT_EQ(0, run("xdotool windowfocus --sync " + window));
  for (const char* keys : {"key alt+b", "key ctrl+a", "type 20", "key Tab"})
    ASSERT_EQ(0, run(std::string("xdotool ") + keys));
  ASSERT_FALSE(WaitFor(log, "preview draft " + changed + " ", &pos, 30, &m).empty())
      << ReadText(log);
  ASSERT_FALSE(WaitFor(log, "preview full " + changed + " pixels (\\w+)", &pos, 30, &m).empty())
      << ReadText(log);
  EXPECT_NE(firstPixels, m[1].str()) << "the preview did not change with Blur";
  screenshot(window, "gimp-dialog.png");

  // OK renders; the next dialog opens with the values of this one.
  ASSERT_EQ(0, run("xdotool windowfocus --sync " + window));
  ASSERT_EQ(0, run("xdotool key alt+o"));
  ASSERT_FALSE(WaitFor(log, "dialog " + changed + "\\n", &pos, 60, &m).empty()) << ReadText(log);
  ASSERT_EQ(0, run("xdotool search --sync --name " + ShellQuote("^" + title + "$") +
                   " windowfocus --sync"));
  ASSERT_EQ(0, run("xdotool key Escape"));
  int status = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!gimp.Ended(&status) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0, status) << ReadText(log);
  gimp.Stop();
  xvfb.Stop();

  const std::string text = ReadText(log);
  EXPECT_NE(std::string::npos, text.find("after first layers 2")) << text;
  EXPECT_NE(std::string::npos, text.find("after second layers 1")) << text;
  EXPECT_EQ(std::string::npos, text.find("failed first")) << text;

  // The layer OK made is the shadow of the dialog's values.
  ASSERT_EQ(0, sandbox.Run(ShellQuote(SHADOWFX_CLI_PATH) +
                               " render first-before.png -o first-reference.png --blur 20",
                           dir + "/reference.log"));
  PngPixels shadow, reference;
  ASSERT_TRUE(ReadPngPixels(dir + "/first-shadow.png", &shadow, &error)) << error;
  ASSERT_TRUE(ReadPngPixels(dir + "/first-reference.png", &reference, &error)) << error;
  EXPECT_EQ("", ComparePixels(shadow, reference, Deep::No));
  EXPECT_EQ(reference.offsetX, shadow.offsetX);
  EXPECT_EQ(reference.offsetY, shadow.offsetY);
}

}  // namespace
}  // namespace gimp_test
