// The plug-in's dialog on a virtual display: GIMP runs the procedure interactively four
// times in one batch, every run of the plug-in under memcheck. The first dialog opens with
// the module's controls and defaults and its preview fitted one to one, no larger than a
// 1366x768 screen allows, redraws it as a draft and then in full when Blur changes, saves a
// preset, resets and loads the preset again, and OK adds the shadow with the dialog's
// values, which the canvas then shows as the preview did. The second opens with those values
// on a layer larger than the preview, fitted whole, zooms in and pans, and Cancel adds
// nothing. A script's call with values of its own follows. The third opens with the first's
// values still, on an A98 RGB image, takes an angle past ten turns and a Distance as typed,
// and Enter in the field presses OK; its preview shows what the display shows of the
// canvas. The fourth, on a layer near the largest side, says in full that the frame would
// pass it, and with smaller values fits the reduced layer's own frame. GIMP started anew
// then repeats the last dialog's values. Screenshots stay in the test's folder (kept when
// it fails), the first dialog's last also beside it as gimp-dialog.png. The plug-in's debug
// lines tell what the dialog shows and when; its full previews are written into the folder
// as files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <initializer_list>
#include <thread>
#include <vector>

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

// The image's canvas grows round the layer so that the whole shadow shows on it. prep runs
// on img first. The canvas is exported as its numbers, or with toDisplay as the display
// shows them: converted into GIMP's built-in sRGB (the display's profile on a screen without
// one of its own) by the display's default intent and black point compensation.
std::string Batch(const char* name, const char* file, const std::string& prep = {},
                  const char* mode = "RUN-INTERACTIVE", bool toDisplay = false) {
  const std::string n = name, f = file;
  const std::string convert =
      toDisplay ? " (let* ((plain (car (gimp-image-new 1 1 RGB)))"
                  " (srgb (gimp-image-get-effective-color-profile plain)))"
                  " (gimp-image-convert-color-profile img (car srgb) (cadr srgb)"
                  " COLOR-RENDERING-INTENT-RELATIVE-COLORIMETRIC TRUE) (gimp-image-delete plain))"
                : "";
  return "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"" + f + "\" \"" + f + "\")))"
         " (src (car (gimp-image-get-active-layer img))))" + prep +
         " (gimp-image-resize img (+ (car (gimp-image-width img)) 80)"
         " (+ (car (gimp-image-height img)) 80) 40 40)"
         " (file-png-save2 RUN-NONINTERACTIVE img src \"" + n + "-before.png\" \"" + n +
         "-before.png\" 0 1 0 0 1 0 0 0 1)"
         " (catch (gimp-message \"failed " + n + "\")"
         " (plug-in-shadowfx " + mode + " img src (list 0 0 0) 0 0 0 0 1))"
         " (let* ((layers (gimp-image-get-layers img)) (n (car layers)))"
         " (gimp-message (string-append \"after " + n + " layers \" (number->string n)))"
         " (if (> n 1) (file-png-save2 RUN-NONINTERACTIVE img (aref (cadr layers) 1) \"" + n +
         "-shadow.png\" \"" + n + "-shadow.png\" 0 1 0 0 1 0 0 0 1)))"
         " (let ((v (car (gimp-layer-new-from-visible img img \"canvas\"))))"
         " (gimp-image-insert-layer img v 0 0)" + convert +
         " (file-png-save2 RUN-NONINTERACTIVE img v \"" + n + "-canvas.png\" \"" + n +
         "-canvas.png\" 0 1 0 0 1 0 0 0 1))"
         " (gimp-image-delete img))";
}

// A full preview the plug-in wrote: its pixels and the canvas place of its top-left pixel.
struct Preview {
  int width = 0, height = 0;
  long long canvasX = 0, canvasY = 0;
  std::vector<uint8_t> rgba;
};

bool ReadPreview(const std::string& path, Preview* p) {
  const std::string text = ReadText(path);
  const size_t end = text.find("ENDHDR\n");
  if (end == std::string::npos) return false;
  const std::string header = text.substr(0, end);
  std::smatch m;
  if (!std::regex_search(header, m, std::regex("# canvas (-?\\d+) (-?\\d+)\n"))) return false;
  p->canvasX = std::stoll(m[1]);
  p->canvasY = std::stoll(m[2]);
  if (!std::regex_search(header, m, std::regex("WIDTH (\\d+)\nHEIGHT (\\d+)\n"))) return false;
  p->width = std::stoi(m[1]);
  p->height = std::stoi(m[2]);
  p->rgba.assign(text.begin() + long(end + 7), text.end());
  return p->rgba.size() == size_t(p->width) * size_t(p->height) * 4;
}

// Empty when every preview pixel over the canvas shows what the canvas does (alpha, and
// colour where it can be seen), and the preview holds all of the canvas's shadow.
std::string CompareWithCanvas(const Preview& p, const PngPixels& canvas) {
  long long covered = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const long long cx = p.canvasX + x, cy = p.canvasY + y;
      if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height) continue;
      ++covered;
      const uint8_t* got = &p.rgba[(size_t(y) * size_t(p.width) + size_t(x)) * 4];
      const int alpha = canvas.At(int32_t(cx), int32_t(cy), 3);
      for (int c = alpha == 0 ? 3 : 0; c < 4; ++c)
        if (got[c] != canvas.At(int32_t(cx), int32_t(cy), c))
          return "preview pixel at canvas " + std::to_string(cx) + "," + std::to_string(cy) +
                 " channel " + std::to_string(c) + " is " + std::to_string(got[c]) +
                 ", the canvas shows " + std::to_string(canvas.At(int32_t(cx), int32_t(cy), c));
    }
  if (covered != (long long)canvas.width * canvas.height)
    return "the preview shows " + std::to_string(covered) + " of the canvas's " +
           std::to_string(canvas.width * canvas.height) + " pixels";
  return {};
}

// GIMP starts every run of the plug-in (not its query) under memcheck, each writing a log
// of its own into the folder; G_SLICE hands GLib's small blocks to malloc, so that memcheck
// sees them.
std::string UnderValgrind(const std::string& dir) {
  const std::string wrapper = ShellQuote(SHADOWFX_VALGRIND) + " --leak-check=no --num-callers=30 --log-file=" +
                              ShellQuote(dir + "/valgrind/run-%p.log");
  return " G_SLICE=always-malloc GIMP_PLUGIN_DEBUG_WRAP=shadowfx-gimp,run GIMP_PLUGIN_DEBUG_WRAPPER=" +
         ShellQuote(wrapper);
}

// Empty when every run of the plug-in had memcheck's log without an error and nothing
// warned from GLib, GTK or libgimp; runs: how many there must be.
std::string CheckRuns(const std::string& dir, const std::string& log, size_t runs) {
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/valgrind"))
    logs.push_back(entry.path().string());
  if (logs.size() != runs)
    return std::to_string(logs.size()) + " runs under memcheck, not " + std::to_string(runs);
  for (const std::string& path : logs) {
    const std::string text = ReadText(path);
    if (text.find("ERROR SUMMARY: 0 errors from 0 contexts") == std::string::npos)
      return path + ":\n" + text;
  }
  // GLib's format: (program:pid): Domain-LEVEL **: time: message
  std::smatch m;
  const std::string text = ReadText(log);
  if (std::regex_search(text, m, std::regex("\\(shadowfx-gimp:\\d+\\): [^\n]*(WARNING|CRITICAL)[^\n]*")))
    return m.str(0);
  return {};
}

// A script's call between the dialogs, with values of its own, which the next dialog must
// not open with.
constexpr const char* kScriptsCall =
    "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"in.png\" \"in.png\")))"
    " (src (car (gimp-image-get-active-layer img))))"
    " (plug-in-shadowfx RUN-NONINTERACTIVE img src (list 10 20 30) 33 7 3 50 0)"
    " (gimp-message \"script called\") (gimp-image-delete img))";
// The layer's image in A98 RGB, the wide-gamut space of 1998.
constexpr const char* kA98Rgb =
    " (gimp-image-set-color-profile-from-file img \"file:///usr/share/color/icc/ghostscript/a98.icc\")";

// The smallest size the dialog lets a window manager give it, from its window's hints;
// false when it gives none.
bool SmallestSize(const std::string& hints, int* width, int* height) {
  std::smatch m;
  if (!std::regex_search(hints, m, std::regex("minimum size: (\\d+) by (\\d+)"))) return false;
  *width = std::stoi(m[1]);
  *height = std::stoi(m[2]);
  return true;
}

TEST(GimpDialog, OpensPreviewsAppliesAndRemembers) {
  GimpSandbox sandbox;
  std::string error;
  ASSERT_TRUE(sandbox.Make(SHADOWFX_BINARY_DIR "/tests/gimp/dialog", &error)) << error;
  ASSERT_TRUE(sandbox.InstallPlugin(&error)) << error;
  const std::string dir = sandbox.dir();
  SCOPED_TRACE("sandbox " + dir);
  ASSERT_EQ(0, sandbox.Run(ShellQuote(SHADOWFX_CLI_PATH) + " sample in.png --size 240x180",
                           dir + "/sample.log"));
  ASSERT_EQ(0, sandbox.Run(ShellQuote(SHADOWFX_CLI_PATH) + " sample big.png --size 1600x1200",
                           dir + "/sample.log"));
  ASSERT_EQ(0, sandbox.Run(ShellQuote(SHADOWFX_CLI_PATH) + " sample wide.png --size 29990x50",
                           dir + "/sample.log"));
  std::filesystem::create_directory(dir + "/previews");
  std::filesystem::create_directory(dir + "/valgrind");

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
      Printed(d.intensity / 65536.0) + " quality 1 selection 0";
  const std::string changed = std::regex_replace(defaults, std::regex("blur \\S+"), "blur 20");
  auto with = [](const std::string& values, const std::string& key, const std::string& value) {
    return std::regex_replace(values, std::regex(key + " \\S+"), key + " " + value);
  };
  // The third dialog's, typed: an angle past ten turns, and Distance 9.
  const std::string turned = with(changed, "angle", "5000");
  const std::string typed = with(turned, "distance", "9");
  // The fourth's: Distance and Blur typed small enough for a layer near the largest side.
  const std::string narrow = with(with(typed, "distance", "2"), "blur", "3");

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
      sandbox.BatchCommand(" -b " + ShellQuote(Batch("first", "in.png")) + " -b " +
                           ShellQuote(Batch("second", "big.png")) + " -b " + ShellQuote(kScriptsCall) +
                           " -b " + ShellQuote(Batch("third", "in.png", kA98Rgb, "RUN-INTERACTIVE", true)) +
                           " -b " + ShellQuote(Batch("fourth", "wide.png")) + " -b " +
                           ShellQuote("(gimp-quit 0)")),
      log, display + " G_MESSAGES_DEBUG=shadowfx-gimp SHADOWFX_GIMP_PREVIEW_DUMP=" +
               ShellQuote(dir + "/previews") + UnderValgrind(dir)));
  ASSERT_TRUE(gimp.started());
  auto run = [&](const std::string& command, const std::string& output = "xdotool.log") {
    return sandbox.Run(command, dir + "/" + output, display, 30);
  };
  auto screenshot = [&](const std::string& window, const std::string& file) {
    EXPECT_EQ(0, run("import -window " + window + " " + ShellQuote(dir + "/" + file)));
  };

  // Opens with the module's controls and defaults, and renders its preview: the whole
  // frame, which fits the preview one to one.
  size_t pos = 0;
  ASSERT_FALSE(WaitFor(log, "dialog controls" + names + "\\n", &pos, 60, &m).empty())
      << ReadText(log);
  ASSERT_FALSE(WaitFor(log, "dialog " + defaults + "\\n", &pos, 5, &m).empty()) << ReadText(log);
  const std::string view = " zoom (\\d+)/(\\d+) frame (\\d+)x(\\d+) display (\\d+)x(\\d+) at layer (-?\\d+) (-?\\d+)";
  ASSERT_FALSE(WaitFor(log, "preview full " + defaults + " pixels (\\w+)" + view, &pos, 30, &m).empty())
      << ReadText(log);
  const std::string firstPixels = m[1];
  EXPECT_EQ("1/1", m[2].str() + "/" + m[3].str());
  ASSERT_EQ(0, run("timeout 30 xdotool search --sync --name " + ShellQuote("^" + title + "$"),
                   "window.txt"));
  const std::string found = ReadText(dir + "/window.txt");
  const std::string window = found.substr(0, found.find('\n'));
  ASSERT_FALSE(window.empty());
  screenshot(window, "dialog-defaults.png");
  // Small enough for a 1366x768 screen with a panel and a title bar.
  ASSERT_EQ(0, run("xprop -id " + window + " WM_NORMAL_HINTS", "hints.txt"));
  int smallestWidth = 0, smallestHeight = 0;
  ASSERT_TRUE(SmallestSize(ReadText(dir + "/hints.txt"), &smallestWidth, &smallestHeight))
      << ReadText(dir + "/hints.txt");
  EXPECT_LE(smallestWidth, 1366);
  EXPECT_LE(smallestHeight, 680);
  auto keys = [&](std::initializer_list<const char*> list) {
    ASSERT_EQ(0, run("xdotool windowfocus --sync " + window));
    for (const char* k : list) ASSERT_EQ(0, run(std::string("xdotool ") + k));
  };

  // Blur typed into its field (reached by its label's mnemonic): a draft while it moves,
  // then the full preview, which differs from the first.
  keys({"key alt+b", "key ctrl+a", "type 20", "key Tab"});
  ASSERT_FALSE(WaitFor(log, "preview draft " + changed + " ", &pos, 30, &m).empty())
      << ReadText(log);
  ASSERT_FALSE(WaitFor(log, "preview full " + changed + " pixels (\\w+)", &pos, 30, &m).empty())
      << ReadText(log);
  const std::string changedPixels = m[1];
  EXPECT_NE(firstPixels, changedPixels) << "the preview did not change with Blur";

  // Saved as a preset, reset to the defaults, and loaded again.
  keys({"key alt+p", "key ctrl+a", "type soft", "key alt+s"});
  ASSERT_FALSE(WaitFor(log, "preset saved soft " + changed + "\\n", &pos, 30, &m).empty())
      << ReadText(log);
  keys({"key alt+r"});
  ASSERT_FALSE(WaitFor(log, "dialog reset\\n", &pos, 30, &m).empty()) << ReadText(log);
  ASSERT_FALSE(WaitFor(log, "preview full " + defaults + " pixels " + firstPixels, &pos, 30, &m).empty())
      << ReadText(log);
  keys({"key alt+p", "key ctrl+a", "type soft", "key alt+l"});
  ASSERT_FALSE(WaitFor(log, "preset loaded soft\\n", &pos, 30, &m).empty()) << ReadText(log);
  ASSERT_FALSE(WaitFor(log, "preview full " + changed + " pixels " + changedPixels, &pos, 30, &m).empty())
      << ReadText(log);
  screenshot(window, "gimp-dialog.png");
  // The last screenshot outlives the sandbox; renamed into place, so that a reader never
  // sees half of one.
  {
    const std::string kept = SHADOWFX_BINARY_DIR "/tests/gimp/gimp-dialog.png";
    const std::string part = dir + "/gimp-dialog.png.part";
    std::error_code ec;
    std::filesystem::copy_file(dir + "/gimp-dialog.png", part, ec);
    if (!ec) std::filesystem::rename(part, kept, ec);
  }

  // OK renders; the next dialog opens with the values of this one, on a layer larger than
  // the preview: fitted whole, then zoomed in and panned by keys.
  keys({"key alt+o"});
  ASSERT_FALSE(WaitFor(log, "dialog " + changed + "\\n", &pos, 60, &m).empty()) << ReadText(log);
  ASSERT_FALSE(WaitFor(log, "preview full " + changed + " pixels \\w+" + view, &pos, 60, &m).empty())
      << ReadText(log);
  const int fitted = std::stoi(m[2]);
  EXPECT_EQ("1", m[1].str());
  EXPECT_GT(fitted, 1);
  EXPECT_LE(std::stoi(m[3]), std::stoi(m[5])) << "the frame is wider than the preview";
  EXPECT_LE(std::stoi(m[4]), std::stoi(m[6])) << "the frame is taller than the preview";
  ASSERT_EQ(0, run("xdotool search --sync --name " + ShellQuote("^" + title + "$") +
                   " windowfocus --sync"));
  ASSERT_EQ(0, run("xdotool key alt+v plus"));
  ASSERT_FALSE(WaitFor(log, "preview full " + changed + " pixels \\w+" + view, &pos, 30, &m).empty())
      << ReadText(log);
  EXPECT_LT(std::stoi(m[2]), fitted) << "the preview did not zoom in";
  const long long zoomedX = std::stoll(m[7]);
  ASSERT_EQ(0, run("xdotool key Right"));
  ASSERT_FALSE(WaitFor(log, "preview full " + changed + " pixels \\w+" + view, &pos, 30, &m).empty())
      << ReadText(log);
  EXPECT_GT(std::stoll(m[7]), zoomedX) << "the preview did not pan";
  ASSERT_EQ(0, run("xdotool key Escape"));

  // A script's call changes nothing the dialog opens with. In an A98 RGB image the preview
  // shows the canvas's colours; an angle past ten turns is taken as typed; Enter in a field
  // presses OK.
  ASSERT_FALSE(WaitFor(log, "script called", &pos, 60, &m).empty()) << ReadText(log);
  ASSERT_FALSE(WaitFor(log, "dialog " + changed + "\\n", &pos, 60, &m).empty()) << ReadText(log);
  ASSERT_FALSE(WaitFor(log, "preview full " + changed + " ", &pos, 60, &m).empty()) << ReadText(log);
  ASSERT_EQ(0, run("xdotool search --sync --name " + ShellQuote("^" + title + "$") +
                   " windowfocus --sync"));
  for (const char* k : {"key alt+a", "key ctrl+a", "type 5000", "key Tab"}) ASSERT_EQ(0, run(std::string("xdotool ") + k));
  ASSERT_FALSE(WaitFor(log, "preview full " + turned + " ", &pos, 30, &m).empty()) << ReadText(log);
  for (const char* k : {"key alt+d", "key ctrl+a", "type 9", "key Tab"}) ASSERT_EQ(0, run(std::string("xdotool ") + k));
  ASSERT_FALSE(WaitFor(log, "preview full " + typed + " pixels (\\w+)", &pos, 30, &m).empty())
      << ReadText(log);
  const std::string a98Pixels = m[1];
  for (const char* k : {"key alt+d", "key Return"}) ASSERT_EQ(0, run(std::string("xdotool ") + k));
  ASSERT_FALSE(WaitFor(log, "after third layers (\\d+)", &pos, 60, &m).empty()) << ReadText(log);
  EXPECT_EQ("2", m[1].str()) << "Enter did not press OK";

  // A layer near the largest side, with the third dialog's values: its frame would pass the
  // largest side, which the status line says in full. With smaller values typed, the
  // preview fits the reduced layer's own frame.
  ASSERT_FALSE(WaitFor(log, "dialog " + typed + "\\n", &pos, 60, &m).empty()) << ReadText(log);
  ASSERT_FALSE(WaitFor(log, "status shown (\\w+) (the layer with its shadow would be [^\\n]*)", &pos, 60, &m).empty())
      << ReadText(log);
  EXPECT_EQ("whole", m[1].str()) << m[2];
  ASSERT_EQ(0, run("xdotool search --sync --name " + ShellQuote("^" + title + "$") +
                   " windowfocus --sync"));
  for (const char* k : {"key alt+d", "key ctrl+a", "type 2", "key Tab", "key alt+b", "key ctrl+a",
                        "type 3", "key Tab"})
    ASSERT_EQ(0, run(std::string("xdotool ") + k));
  ASSERT_FALSE(WaitFor(log, "preview full " + narrow + " pixels \\w+" + view, &pos, 60, &m).empty())
      << ReadText(log);
  EXPECT_LT(std::stoi(m[2]), 100) << "the preview is reduced further than the layer needs";
  EXPECT_LE(std::stoi(m[3]), std::stoi(m[5])) << "the frame is wider than the preview";
  EXPECT_LE(std::stoi(m[4]), std::stoi(m[6])) << "the frame is taller than the preview";
  ASSERT_EQ(0, run("xdotool key Escape"));
  int status = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!gimp.Ended(&status) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0, status) << ReadText(log);
  gimp.Stop();
  xvfb.Stop();

  const std::string text = ReadText(log);
  // Four dialogs and the script's call, each run closed without reading freed memory or a
  // warning.
  EXPECT_EQ("", CheckRuns(dir, log, 5));
  EXPECT_NE(std::string::npos, text.find("after first layers 2")) << text;
  EXPECT_NE(std::string::npos, text.find("after second layers 1")) << text;
  EXPECT_NE(std::string::npos, text.find("after fourth layers 1")) << text;
  EXPECT_EQ(std::string::npos, text.find("failed first")) << text;
  EXPECT_EQ(std::string::npos, text.find("failed third")) << text;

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

  // The canvas after OK shows what the last full preview showed.
  Preview preview;
  ASSERT_TRUE(ReadPreview(dir + "/previews/preview-" + changedPixels + ".pam", &preview));
  PngPixels canvas;
  ASSERT_TRUE(ReadPngPixels(dir + "/first-canvas.png", &canvas, &error)) << error;
  EXPECT_EQ("", CompareWithCanvas(preview, canvas));

  // In the A98 RGB image: the shadow of the typed values, and the preview as the display
  // shows the canvas.
  ASSERT_EQ(0, sandbox.Run(ShellQuote(SHADOWFX_CLI_PATH) +
                               " render third-before.png -o third-reference.png --blur 20 --angle 5000"
                               " --distance 9",
                           dir + "/reference.log"));
  ASSERT_TRUE(ReadPngPixels(dir + "/third-shadow.png", &shadow, &error)) << error;
  ASSERT_TRUE(ReadPngPixels(dir + "/third-reference.png", &reference, &error)) << error;
  EXPECT_EQ("", ComparePixels(shadow, reference, Deep::No));
  ASSERT_TRUE(ReadPreview(dir + "/previews/preview-" + a98Pixels + ".pam", &preview));
  ASSERT_TRUE(ReadPngPixels(dir + "/third-canvas.png", &canvas, &error)) << error;
  EXPECT_EQ("", CompareWithCanvas(preview, canvas));

  // GIMP started anew runs Repeat with the last dialog's values: the third's (the fourth
  // was cancelled).
  GimpSandbox restarted;
  ASSERT_TRUE(sandbox.CopyTo(SHADOWFX_BINARY_DIR "/tests/gimp/dialog-restarted", &restarted, &error)) << error;
  std::filesystem::copy_file(dir + "/in.png", restarted.dir() + "/in.png");
  restarted.RunBatch(" -b " + ShellQuote(Batch("repeat", "in.png", {}, "RUN-WITH-LAST-VALS")) + " -b " +
                         ShellQuote("(gimp-quit 0)"),
                     restarted.dir() + "/batch.log", 120);
  ASSERT_EQ(0, restarted.Run(ShellQuote(SHADOWFX_CLI_PATH) +
                                 " render repeat-before.png -o repeat-reference.png --blur 20 --angle 5000"
                                 " --distance 9",
                             restarted.dir() + "/reference.log"));
  ASSERT_TRUE(ReadPngPixels(restarted.dir() + "/repeat-shadow.png", &shadow, &error))
      << error << ReadText(restarted.dir() + "/batch.log");
  ASSERT_TRUE(ReadPngPixels(restarted.dir() + "/repeat-reference.png", &reference, &error)) << error;
  EXPECT_EQ("", ComparePixels(shadow, reference, Deep::No));
}

}  // namespace
}  // namespace gimp_test
