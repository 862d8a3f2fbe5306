// The plug-in inside GIMP in batch mode: a table of cases run through gimp-console in one
// batch (and the case without a module file in a second, in a sandbox of its own), each
// shadow layer exported alone and compared by pixels and offset with what
// `shadowfx render` makes of the same layer and settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "declared_effect.h"
#include "gimp_sandbox.h"
#include "png_pixels.h"

namespace gimp_test {
namespace {

struct BatchCase {
  const char* name;
  const char* prep;  // Scheme run on img and src before the plug-in
  int rgb[3];
  double angle, distance, blur, intensity;
  int quality;
  const char* refused = nullptr;  // part of the error the call must fail with; null when it renders
  Deep deep = Deep::No;  // how the shadow layer of a deep image is exported
  bool grey = false;     // the shadow layer is grey with alpha
  bool withoutModule = false;  // run after the module file was removed
  // Scheme naming the layer the reference is rendered from when it is not the source as it
  // was before the call (a copy with its mask applied, the selection filled); whatever it
  // adds to the image it removes again.
  const char* referenceSource = nullptr;
  const char* mode = "RUN-NONINTERACTIVE";
  const char* image = "img";  // the image argument (other: a second image)
  // The shadow's colour as it must be written when it differs from rgb (converted into the
  // image's profile).
  const int* written = nullptr;
  // The canvas after the call compared with `shadowfx render --composite` on white.
  bool canvas = false;
  int useSelection = 0;
  // Run in a GIMP started anew in a copy of the first run's folder, after the first run's
  // last call.
  bool restarted = false;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

// Red in an A98 RGB image (the wide-gamut space of 1998), as GIMP's own fills write it.
constexpr int kRedInA98Rgb[3] = {219, 2, 0};
constexpr const char* kA98Rgb =
    "(gimp-image-set-color-profile-from-file img \"file:///usr/share/color/icc/ghostscript/a98.icc\")";
// The source moved into a new group (inside another when nested).
constexpr const char* kIntoGroup =
    "(let ((g (car (gimp-layer-group-new img)))) (gimp-image-insert-layer img g 0 0)"
    " (gimp-image-reorder-item img src g 0) (gimp-item-set-name g \"group\"))";
constexpr const char* kIntoLockedGroups =
    "(let ((outer (car (gimp-layer-group-new img))) (inner (car (gimp-layer-group-new img))))"
    " (gimp-image-insert-layer img outer 0 0) (gimp-image-insert-layer img inner outer 0)"
    " (gimp-image-reorder-item img src inner 0) (gimp-item-set-lock-content outer TRUE))";
// A mask hiding a soft ellipse of the source.
#define MASK_SCHEME \
    "(let ((m (car (gimp-layer-create-mask src ADD-MASK-WHITE)))) (gimp-layer-add-mask src m)" \
    " (gimp-image-select-ellipse img CHANNEL-OP-REPLACE 10 5 40 30) (gimp-selection-feather img 8)" \
    " (gimp-context-set-foreground (list 0 0 0)) (gimp-drawable-edit-fill m FILL-FOREGROUND)" \
    " (gimp-selection-none img))"
constexpr const char* kMask = MASK_SCHEME;
constexpr const char* kMaskOff = MASK_SCHEME " (gimp-layer-set-apply-mask src FALSE)";
#undef MASK_SCHEME
constexpr const char* kMaskApplied =
    "(let ((d (car (gimp-layer-copy src TRUE)))) (gimp-image-insert-layer img d 0 0)"
    " (gimp-layer-remove-mask d MASK-APPLY) d)";

// A rectangle partly over the source's transparent pixels, and the same filled on a layer
// the source's size.
constexpr const char* kSelection = "(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 4 30 40 12)";
constexpr const char* kSelectionFilled =
    "(let ((d (car (gimp-layer-new img 61 47 RGBA-IMAGE \"filled\" 100 LAYER-MODE-NORMAL))))"
    " (gimp-image-insert-layer img d 0 0) (gimp-context-set-foreground (list 0 0 0))"
    " (gimp-drawable-edit-fill d FILL-FOREGROUND) d)";

// The values of the first run's last call, a script's, which a restarted GIMP must not take
// for the dialog's.
struct ScriptValues {
  int rgb[3];
  double angle, distance, blur, intensity;
  int quality;
};
constexpr ScriptValues kScriptValues = {{40, 80, 120}, 222, 11.5, 7, 150, 0};

const BatchCase kCases[] = {
    // Layers above and below the source: the shadow goes right under the source.
    {"default",
     "(let ((a (car (gimp-layer-new img 20 20 RGBA-IMAGE \"above\" 100 LAYER-MODE-NORMAL)))"
     "      (b (car (gimp-layer-new img 61 47 RGBA-IMAGE \"below\" 100 LAYER-MODE-NORMAL))))"
     "  (gimp-image-insert-layer img a 0 0) (gimp-image-insert-layer img b 0 2))",
     {0, 0, 0}, 120, 5, 5, 0, 1, nullptr, Deep::No, false, false},
    {"draft", "", {30, 60, 90}, 33, 7.3, 3, 0, 0, nullptr, Deep::No, false, false},
    {"distance-0", "", {0, 0, 0}, 120, 0, 4, 0, 1, nullptr, Deep::No, false, false},
    {"intensity-600", "", {200, 40, 20}, 250, 6.5, 6, 600, 1, nullptr, Deep::No, false, false},
    {"negative-offset", "(gimp-layer-set-offsets src -7 -5)", {0, 0, 0}, 200, 9.5, 2.5, 0, 1,
     nullptr, Deep::No, false, false},
    {"no-blur", "", {0, 0, 0}, 300, 10, 0, 300, 1, nullptr, Deep::No, false, false},
    // Wide enough for several bands of rows and rows of many tiles, most of them left
    // transparent: the shadow is written around the tiles that stay as the new layer has them.
    {"wide-sparse", "(gimp-layer-resize src 8300 300 4000 100)", {0, 0, 0}, 120, 5, 5, 0, 1,
     nullptr, Deep::No, false, false},
    {"16-bit", "(gimp-image-convert-precision img PRECISION-U16-GAMMA)", {255, 128, 0}, 120, 5,
     5, 0, 1, nullptr, Deep::Perceptual16, false, false},
    // Softened at 16 bits, so that the layer holds values between the 8-bit levels.
    {"16-bit-soft",
     "(gimp-image-convert-precision img PRECISION-U16-GAMMA)"
     " (plug-in-gauss RUN-NONINTERACTIVE img src 3 3 0)",
     {0, 0, 0}, 120, 5, 5, 0, 1, nullptr, Deep::Perceptual16, false, false},
    // Linear light: the colour goes through GIMP's conversions and back.
    {"float", "(gimp-image-convert-precision img PRECISION-FLOAT-LINEAR)", {255, 128, 0}, 120, 5,
     5, 0, 1, nullptr, Deep::Linear16, false, false},
    {"grey", "(gimp-image-convert-grayscale img)", {255, 255, 255}, 45, 4, 3, 50, 1, nullptr, Deep::No,
     true, false},
    {"no-alpha", "(gimp-layer-flatten src)", {0, 0, 0}, 120, 5, 5, 0, 1, nullptr, Deep::No, false,
     false},
    {"indexed",
     "(gimp-image-convert-indexed img CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 255 FALSE "
     "FALSE \"\")",
     {0, 0, 0}, 120, 5, 5, 0, 1, "indexed images are not supported", Deep::No, false, false},
    {"distance-301", "", {0, 0, 0}, 120, 301, 5, 0, 1, "Distance 301 is outside the range 0 to 300",
     Deep::No, false, false},
    {"quality-2", "", {0, 0, 0}, 120, 5, 5, 0, 2, "quality 2 must be 1 (high) or 0 (draft)", Deep::No,
     false, false},
    {"missing-module", "", {0, 0, 0}, 120, 5, 5, 0, 1, "cannot load module", Deep::No, false,
     true},
    // Where the shadow layer cannot be written or placed, nothing is added.
    {"locked-group", kIntoLockedGroups, {0, 0, 0}, 120, 5, 5, 0, 1,
     "inside a group whose pixels are locked", Deep::No, false, false},
    {.name = "locked-group-interactive", .prep = kIntoLockedGroups, .rgb = {0, 0, 0}, .angle = 120,
     .distance = 5, .blur = 5, .intensity = 0, .quality = 1,
     .refused = "inside a group whose pixels are locked", .mode = "RUN-INTERACTIVE"},
    {"group", kIntoGroup, {0, 0, 0}, 120, 5, 5, 0, 1, nullptr, Deep::No, false, false},
    {"floating-selection",
     "(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 5 5 20 20) (gimp-edit-copy src)"
     " (set! src (car (gimp-edit-paste src FALSE)))",
     {0, 0, 0}, 120, 5, 5, 0, 1, "floating selection", Deep::No, false, false},
    // Every argument checked.
    {.name = "another-image", .prep = "(set! other (car (gimp-image-new 10 10 RGB)))",
     .rgb = {0, 0, 0}, .angle = 120, .distance = 5, .blur = 5, .intensity = 0, .quality = 1,
     .refused = "the layer belongs to another image", .image = "other"},
    {.name = "run-mode-7", .prep = "", .rgb = {0, 0, 0}, .angle = 120, .distance = 5, .blur = 5,
     .intensity = 0, .quality = 1, .refused = "run mode 7 is not", .mode = "7"},
    {"channel",
     "(set! src (car (gimp-channel-new img 61 47 \"c\" 50 (list 0 0 0))))"
     " (gimp-image-insert-channel img src 0 0)",
     {0, 0, 0}, 120, 5, 5, 0, 1, "the effect works on layers", Deep::No, false, false},
    // Past the largest side a frame may have, refused rather than cut.
    {"layer-30001", "(gimp-layer-resize src 30001 47 0 0)", {0, 0, 0}, 120, 5, 5, 0, 1,
     "30001x47 pixels, larger than 30000 on a side", Deep::No, false, false},
    {"frame-past-30000", "(gimp-layer-resize src 29995 47 0 0)", {0, 0, 0}, 90, 300, 5, 0, 1,
     "larger than 30000 on a side", Deep::No, false, false},
    // The shadow is cast by what is visible: alpha times mask, unless the mask is off.
    {.name = "mask", .prep = kMask, .rgb = {0, 0, 0}, .angle = 120, .distance = 5, .blur = 5,
     .intensity = 0, .quality = 1, .referenceSource = kMaskApplied},
    {"mask-off", kMaskOff, {0, 0, 0},
     120, 5, 5, 0, 1, nullptr, Deep::No, false, false},
    // The selection casts the shadow when asked to (where it covers the layer); otherwise
    // it changes nothing.
    {.name = "selection", .prep = kSelection, .rgb = {0, 0, 0}, .angle = 120, .distance = 5,
     .blur = 5, .intensity = 0, .quality = 1, .referenceSource = kSelectionFilled,
     .useSelection = 1},
    {.name = "selection-unused", .prep = kSelection, .rgb = {0, 0, 0}, .angle = 120,
     .distance = 5, .blur = 5, .intensity = 0, .quality = 1},
    {.name = "no-selection-to-use", .prep = "", .rgb = {0, 0, 0}, .angle = 120, .distance = 5,
     .blur = 5, .intensity = 0, .quality = 1, .useSelection = 1},
    {.name = "use-selection-2", .prep = "", .rgb = {0, 0, 0}, .angle = 120, .distance = 5,
     .blur = 5, .intensity = 0, .quality = 1, .refused = "use-selection 2 must be 1 (yes) or 0 (no)",
     .useSelection = 2},
    // The last values are the dialog's, and no dialog ran: after a restart a call with the
    // last values takes the defaults, neither the script's last call nor its own arguments.
    // (The dialog's test has its values outlive a restart.)
    {.name = "last-values", .prep = "", .rgb = {0, 0, 0}, .angle = 120, .distance = 5, .blur = 5,
     .intensity = 0, .quality = 1, .mode = "RUN-WITH-LAST-VALS", .restarted = true},
    // The colour chosen is converted into the image's profile.
    {.name = "a98-rgb", .prep = kA98Rgb, .rgb = {255, 0, 0}, .angle = 120, .distance = 5,
     .blur = 5, .intensity = 0, .quality = 1, .written = kRedInA98Rgb},
    // Under the layer and over a white background the shadow shows on the canvas as
    // `shadowfx render --composite` draws it, where the layer too composites in
    // perceptual RGB (by default GIMP draws a layer over what lies below in linear light,
    // which changes the layer's soft edges; the dialog's preview shows that).
    {.name = "canvas",
     .prep = "(gimp-image-resize img 141 127 40 40)"
             " (gimp-layer-set-composite-space src LAYER-COLOR-SPACE-RGB-PERCEPTUAL)"
             " (let ((w (car (gimp-layer-new img 141 127 RGB-IMAGE \"white\" 100 LAYER-MODE-NORMAL))))"
             " (gimp-image-insert-layer img w 0 1) (gimp-drawable-fill w FILL-WHITE))",
     .rgb = {0, 0, 0}, .angle = 120, .distance = 9, .blur = 12, .intensity = 0, .quality = 1,
     .canvas = true},
};

constexpr int kWidth = 61, kHeight = 47;

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

std::string File(const BatchCase& c, const char* what) {
  return std::string(c.name) + "-" + what + ".png";
}

std::string Export(const char* item, const std::string& file) {
  const std::string f = SchemeString(file);
  return std::string("(file-png-save2 RUN-NONINTERACTIVE img ") + item + " " + f + " " + f +
         " 0 1 0 0 1 0 0 0 1)";
}

// The procedure's call as the case makes it. A call with the last values passes other
// arguments, which must not count.
std::string Call(const BatchCase& c) {
  std::ostringstream call;
  if (c.restarted) return std::string("(plug-in-shadowfx ") + c.mode + " img src (list 1 2 3) 10 1 1 1 1)";
  // The menu's procedure takes the arguments scripts have always passed; the selection
  // procedure one more.
  call << (c.useSelection != 0 ? "(plug-in-shadowfx-selection " : "(plug-in-shadowfx ") << c.mode << " "
       << c.image << " src (list " << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2] << ") "
       << Number(c.angle) << " " << Number(c.distance) << " " << Number(c.blur) << " "
       << Number(c.intensity) << " " << c.quality;
  if (c.useSelection != 0) call << " " << c.useSelection;
  call << ")";
  return call.str();
}

// One batch command per case (batch commands share no variables). The call runs under
// catch so that the report after it runs whether it failed or not; the report's lines go
// through gimp-message, which reaches the log in order with GIMP's own lines. Layers are
// counted among the source's siblings, so that one added inside a group counts too.
std::string Command(const BatchCase& c) {
  const std::string n = c.name;
  std::ostringstream cmd;
  cmd << "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"in.png\" \"in.png\")))"
      << " (src (car (gimp-image-get-active-layer img))) (other -1) (ret '()) (active -1)"
      << " (s (lambda (v) (number->string v)))"
      << " (siblings (lambda () (let ((p (car (gimp-item-get-parent src))))"
      << "   (if (> p 0) (gimp-item-get-children p) (gimp-image-get-layers img)))))"
      << " (report (lambda (what) (gimp-message (string-append what \" " << n << " layers \""
      << "   (s (car (siblings))) \" source \" (s (car (gimp-image-get-item-position img src)))"
      << "   \" canvas \" (s (car (gimp-image-width img))) \" \" (s (car (gimp-image-height img)))"
      << "   \" active \" (s (car (gimp-image-get-active-layer img))))))))"
      << " (gimp-message \"case " << n << "\") " << c.prep;
  if (c.referenceSource != nullptr)
    cmd << " (let ((r " << c.referenceSource << ")) " << Export("r", File(c, "source"))
        << " (gimp-image-remove-layer img r))";
  cmd << " (report \"before\") " << Export("src", File(c, "before"))
      << " (set! ret (catch (begin (gimp-message \"failed " << n << "\") '()) " << Call(c) << "))"
      << " (report \"after\")"
      << " (gimp-message (string-append \"returned " << n << " \""
      << " (if (and (pair? ret) (number? (car ret))) (s (car ret)) \"nothing\")))"
      << " " << Export("src", File(c, "after"))
      << " (let* ((layers (siblings)) (n (car layers))"
      << " (p (car (gimp-image-get-item-position img src))))"
      << " (if (< (+ p 1) n) (let ((b (aref (cadr layers) (+ p 1))))"
      << " (gimp-message (string-append \"below " << n << " \" (s b) \" \" (car (gimp-item-get-name b))))"
      << " " << Export("b", File(c, "shadow")) << ")))";
  if (c.canvas)
    cmd << " (let ((v (car (gimp-layer-new-from-visible img img \"canvas\"))))"
        << " (gimp-image-insert-layer img v 0 0) " << Export("v", File(c, "canvas"))
        << " (gimp-image-remove-layer img v))";
  cmd << " (gimp-image-delete img))";
  return ShellQuote(cmd.str());
}

// The runs of GIMP: the cases' own, then two in copies of its HOME.
constexpr int kFirst = 0, kWithoutModule = 1, kRestarted = 2, kRuns = 3;
int RunOf(const BatchCase& c) { return c.withoutModule ? kWithoutModule : c.restarted ? kRestarted : kFirst; }

// The first run's last call, a script's, whose values are not the dialog's.
std::string ScriptsLastCall() {
  const ScriptValues& r = kScriptValues;
  std::ostringstream call;
  call << "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"in.png\" \"in.png\")))"
       << " (src (car (gimp-image-get-active-layer img))))"
       << " (plug-in-shadowfx RUN-NONINTERACTIVE img src (list " << r.rgb[0] << " " << r.rgb[1]
       << " " << r.rgb[2] << ") " << Number(r.angle) << " " << Number(r.distance) << " "
       << Number(r.blur) << " " << Number(r.intensity) << " " << r.quality << ")"
       << " (gimp-image-delete img))";
  return ShellQuote(call.str());
}

std::string CliArgs(const BatchCase& c) {
  char color[8];
  std::snprintf(color, sizeof color, "%02X%02X%02X", c.rgb[0], c.rgb[1], c.rgb[2]);
  return std::string(" --color ") + color + " --angle " + Number(c.angle) + " --distance " +
         Number(c.distance) + " --blur " + Number(c.blur) + " --intensity " +
         Number(c.intensity) + " --quality " + (c.quality == 1 ? "high" : "draft");
}

// The log lines of one case, from its "case" line to the next case's.
std::string Section(const std::string& log, const std::string& name) {
  const std::string start = "case " + name + "\n";
  const size_t at = log.find(start);
  if (at == std::string::npos) return {};
  const size_t end = log.find("script-fu-Warning: case ", at + start.size());
  return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool Find(const std::string& text, const std::string& pattern, std::smatch* m) {
  return std::regex_search(text, *m, std::regex(pattern));
}

class GimpBatch : public testing::TestWithParam<BatchCase> {
 protected:
  static void SetUpTestSuite() {
    GimpSandbox& first = sandboxes_[kFirst];
    std::string error;
    ASSERT_TRUE(first.Make(SHADOWFX_BINARY_DIR "/tests/gimp/batch", &error)) << error;
    ASSERT_TRUE(first.InstallPlugin(&error)) << error;
    ASSERT_EQ(0, first.Run(ShellQuote(SHADOWFX_CLI_PATH) + " sample in.png --size " +
                               std::to_string(kWidth) + "x" + std::to_string(kHeight),
                           first.dir() + "/sample.log"));

    std::string commands[kRuns];
    for (const BatchCase& c : kCases) commands[RunOf(c)] += " -b " + Command(c);
    const std::string quit = " -b " + ShellQuote("(gimp-quit 0)");
    first.RunBatch(commands[kFirst] + " -b " + ScriptsLastCall() + quit, first.dir() + "/batch.log", 240);
    // The later runs, in sandboxes of their own and at once, find the plug-in's registration
    // and the values GIMP kept in a copy of the first run's HOME; one finds no module beside
    // the plug-in.
    const char* prefixes[kRuns] = {"", SHADOWFX_BINARY_DIR "/tests/gimp/batch-without-module",
                                   SHADOWFX_BINARY_DIR "/tests/gimp/batch-restarted"};
    std::vector<std::unique_ptr<Process>> later;
    for (int run : {kWithoutModule, kRestarted}) {
      GimpSandbox& sandbox = sandboxes_[run];
      ASSERT_TRUE(first.CopyTo(prefixes[run], &sandbox, &error)) << error;
      std::filesystem::copy_file(first.dir() + "/in.png", sandbox.dir() + "/in.png");
      if (run == kWithoutModule) {
        ASSERT_TRUE(std::filesystem::remove(sandbox.PluginFolder() + "/LMX_Drop_Shadow.so"));
      }
      later.push_back(std::make_unique<Process>(
          sandbox.Line(sandbox.BatchCommand(commands[run] + quit), sandbox.dir() + "/batch.log")));
    }
    for (auto& process : later) process->Wait(120);
    for (int run = 0; run < kRuns; ++run) logs_[run] = ReadText(sandboxes_[run].dir() + "/batch.log");

    for (const BatchCase& c : kCases) {
      if (c.refused != nullptr) continue;
      const GimpSandbox& sandbox = sandboxes_[RunOf(c)];
      const std::string source = File(c, c.referenceSource != nullptr ? "source" : "before");
      sandbox.Run(ShellQuote(SHADOWFX_CLI_PATH) + " render " + source + " -o " +
                      File(c, "reference") + CliArgs(c),
                  sandbox.dir() + "/reference.log");
      if (c.canvas)
        sandbox.Run(ShellQuote(SHADOWFX_CLI_PATH) + " render " + source + " -o " +
                        File(c, "canvas-reference") + CliArgs(c) + " --composite --background FFFFFF",
                    sandbox.dir() + "/reference.log");
    }

    // The layer's name is the one the module registers.
    DeclaredEffect declared;
    ASSERT_TRUE(ReadDeclaredEffect(&declared, &error)) << error;
    effectName_ = declared.name;
  }
  static void TearDownTestSuite() { sandboxes_.clear(); }

  static std::string Path(const BatchCase& c, const char* what) {
    return sandboxes_[RunOf(c)].dir() + "/" + File(c, what);
  }

  static std::map<int, GimpSandbox> sandboxes_;  // by run
  static std::map<int, std::string> logs_;
  static std::string effectName_;
};

std::map<int, GimpSandbox> GimpBatch::sandboxes_;
std::map<int, std::string> GimpBatch::logs_;
std::string GimpBatch::effectName_;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Empty when the canvas holds the reference at the reference's offset.
std::string CompareAt(const PngPixels& canvas, const PngPixels& reference) {
  for (int32_t y = 0; y < reference.height; ++y)
    for (int32_t x = 0; x < reference.width; ++x) {
      const int32_t cx = x + reference.offsetX, cy = y + reference.offsetY;
      if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height)
        return "the reference reaches past the canvas";
      for (int c = 0; c < 4; ++c)
        if (canvas.At(cx, cy, c) != reference.At(x, y, c))
          return "canvas pixel " + std::to_string(cx) + "," + std::to_string(cy) + " channel " +
                 std::to_string(c) + " is " + std::to_string(canvas.At(cx, cy, c)) +
                 ", the composite's " + std::to_string(reference.At(x, y, c));
    }
  return {};
}

TEST_P(GimpBatch, Case) {
  const BatchCase& c = GetParam();
  SCOPED_TRACE("sandbox " + sandboxes_[RunOf(c)].dir());
  const std::string section = Section(logs_[RunOf(c)], c.name);
  ASSERT_FALSE(section.empty()) << "no lines of case " << c.name << " in the log";
  SCOPED_TRACE(section);

  const std::string fields = " layers (\\d+) source (\\d+) canvas (\\d+ \\d+) active (-?\\d+)";
  std::smatch before, after;
  ASSERT_TRUE(Find(section, "before " + std::string(c.name) + fields, &before));
  ASSERT_TRUE(Find(section, "after " + std::string(c.name) + fields, &after));
  const int layersBefore = std::stoi(before[1]), layersAfter = std::stoi(after[1]);
  // The canvas, the source layer's place and the active layer stay as they were.
  EXPECT_EQ(before[2], after[2]);
  EXPECT_EQ(before[3], after[3]);
  EXPECT_EQ(before[4], after[4]) << "the active layer changed";
  // The source layer is untouched, pixels and offset.
  PngPixels sourceBefore, sourceAfter;
  std::string error;
  ASSERT_TRUE(ReadPngPixels(Path(c, "before"), &sourceBefore, &error)) << error;
  ASSERT_TRUE(ReadPngPixels(Path(c, "after"), &sourceAfter, &error)) << error;
  EXPECT_EQ("", CompareVisible(sourceAfter, sourceBefore));
  EXPECT_EQ(sourceBefore.offsetX, sourceAfter.offsetX);
  EXPECT_EQ(sourceBefore.offsetY, sourceAfter.offsetY);
  std::smatch returned;
  ASSERT_TRUE(Find(section, "returned " + std::string(c.name) + " (\\S+)", &returned));

  if (c.refused != nullptr) {
    EXPECT_NE(std::string::npos, section.find("failed " + std::string(c.name) + "\n"));
    EXPECT_EQ(1u, Count(section, c.refused)) << "the error is not shown once";
    EXPECT_EQ(layersBefore, layersAfter) << "a refused call added a layer";
    return;
  }
  EXPECT_EQ(std::string::npos, section.find("failed " + std::string(c.name) + "\n"));
  EXPECT_EQ(layersBefore + 1, layersAfter);
  std::smatch below;
  ASSERT_TRUE(Find(section, "below " + std::string(c.name) + " (\\d+) ([^\\n]*)", &below));
  EXPECT_EQ(effectName_, below[2].str()) << "the layer under the source is not the shadow";
  EXPECT_EQ(below[1].str(), returned[1].str()) << "the call does not return the new layer";

  PngPixels shadow, reference;
  ASSERT_TRUE(ReadPngPixels(Path(c, "shadow"), &shadow, &error)) << error;
  ASSERT_TRUE(ReadPngPixels(Path(c, "reference"), &reference, &error)) << error;
  if (c.written != nullptr)
    for (size_t i = 0; i < reference.rgba.size(); i += 4)
      for (size_t k = 0; k < 3; ++k) reference.rgba[i + k] = uint16_t(c.written[k]);
  EXPECT_EQ(c.grey, shadow.grey);
  EXPECT_EQ("", ComparePixels(shadow, reference, c.deep));
  // The reference keeps the offset of the exported layer it was rendered from.
  ASSERT_TRUE(shadow.offset && reference.offset);
  EXPECT_EQ(reference.offsetX, shadow.offsetX);
  EXPECT_EQ(reference.offsetY, shadow.offsetY);

  if (c.canvas) {
    PngPixels canvas, composite;
    ASSERT_TRUE(ReadPngPixels(Path(c, "canvas"), &canvas, &error)) << error;
    ASSERT_TRUE(ReadPngPixels(Path(c, "canvas-reference"), &composite, &error)) << error;
    EXPECT_EQ("", CompareAt(canvas, composite));
  }
}

// GIMP's record of the plug-in: in the Shadow placeholder beside GIMP's own drop shadow,
// with a help domain whose index maps the procedure to a page that is there. Only the
// plug-in's own record counts: other plug-ins installed on the system have theirs in the
// same file, help domains and menu places among them.
TEST_F(GimpBatch, RegistersMenuPlaceAndHelp) {
  const std::string rc = ReadText(sandboxes_[kFirst].dir() + "/home/.config/GIMP/2.10/pluginrc");
  const size_t start = rc.find("(plug-in-def \"${gimp_dir}/plug-ins/shadowfx-gimp/shadowfx-gimp\"");
  ASSERT_NE(std::string::npos, start) << rc;
  const size_t end = rc.find("\n(plug-in-def ", start + 1);
  const std::string own = rc.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = own.find("(proc-def \"plug-in-shadowfx\"");
  ASSERT_NE(std::string::npos, at) << own;
  EXPECT_NE(std::string::npos,
            own.find("(menu-path \"<Image>/Filters/Light and Shadow/Shadow\")", at));
  std::smatch help;
  ASSERT_TRUE(std::regex_search(own, help, std::regex("\\(help-def \"[^\"]+\" \"file://([^\"]+)\"\\)"))) << own;
  EXPECT_EQ(sandboxes_[kFirst].PluginFolder() + "/help", help[1].str());
  const std::string index = ReadText(help[1].str() + "/en/gimp-help.xml");
  std::smatch item;
  ASSERT_TRUE(std::regex_search(index, item, std::regex("<help-item id=\"plug-in-shadowfx\" ref=\"([^\"]+)\"")))
      << index;
  EXPECT_TRUE(std::filesystem::is_regular_file(help[1].str() + "/en/" + item[1].str()));
}

INSTANTIATE_TEST_SUITE_P(Cases, GimpBatch, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BatchCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace gimp_test
