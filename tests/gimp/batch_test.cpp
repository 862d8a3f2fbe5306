// The plug-in inside GIMP in batch mode: a table of cases run through gimp-console in one
// batch (and the case without a module file in a second, in a sandbox of its own), each
// shadow layer exported alone and compared by pixels and offset with what
// `shadowfx render` makes of the same layer and settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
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
  const char* refused;  // part of the error the call must fail with; null when it renders
  Deep deep;            // how the shadow layer of a deep image is exported
  bool grey;            // the shadow layer is grey with alpha
  bool withoutModule;   // run after the module file was removed
};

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

// One batch command per case (batch commands share no variables). The call runs under
// catch so that the report after it runs whether it failed or not; the report's lines go
// through gimp-message, which reaches the log in order with GIMP's own lines.
std::string Command(const BatchCase& c) {
  const std::string n = c.name;
  const std::string count = "(number->string (car (gimp-image-get-layers img)))";
  const std::string position = "(number->string (car (gimp-image-get-item-position img src)))";
  std::ostringstream cmd;
  cmd << "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"in.png\" \"in.png\")))"
      << " (src (car (gimp-image-get-active-layer img))))"
      << " (gimp-message \"case " << n << "\") " << c.prep
      << " (gimp-message (string-append \"before " << n << " layers \" " << count
      << " \" source \" " << position << "))"
      << " " << Export("src", File(c, "before"))
      << " (catch (gimp-message \"failed " << n << "\")"
      << " (plug-in-shadowfx RUN-NONINTERACTIVE img src (list " << c.rgb[0] << " " << c.rgb[1]
      << " " << c.rgb[2] << ") " << Number(c.angle) << " " << Number(c.distance) << " "
      << Number(c.blur) << " " << Number(c.intensity) << " " << c.quality << "))"
      << " (let* ((layers (gimp-image-get-layers img)) (n (car layers))"
      << " (p (car (gimp-image-get-item-position img src))))"
      << " (gimp-message (string-append \"after " << n << " layers \" " << count
      << " \" source \" " << position << " \" canvas \""
      << " (number->string (car (gimp-image-width img))) \" \""
      << " (number->string (car (gimp-image-height img)))))"
      << " " << Export("src", File(c, "after"))
      << " (if (< (+ p 1) n) (let ((s (aref (cadr layers) (+ p 1))))"
      << " (gimp-message (string-append \"below " << n << " \" (car (gimp-item-get-name s))))"
      << " " << Export("s", File(c, "shadow")) << ")))"
      << " (gimp-image-delete img))";
  return ShellQuote(cmd.str());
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
    GimpSandbox& with = sandboxes_[false];
    std::string error;
    ASSERT_TRUE(with.Make(SHADOWFX_BINARY_DIR "/tests/gimp/batch", &error)) << error;
    ASSERT_TRUE(with.InstallPlugin(&error)) << error;
    ASSERT_EQ(0, with.Run(ShellQuote(SHADOWFX_CLI_PATH) + " sample in.png --size " +
                              std::to_string(kWidth) + "x" + std::to_string(kHeight),
                          with.dir() + "/sample.log"));

    std::string commands[2];  // by withoutModule
    for (const BatchCase& c : kCases) commands[c.withoutModule] += " -b " + Command(c);
    const std::string quit = " -b " + ShellQuote("(gimp-quit 0)");
    with.RunBatch(commands[false] + quit, with.dir() + "/batch.log", 240);
    // The second run, in a sandbox of its own, finds the plug-in's registration that the
    // first left in its HOME, and no module beside the plug-in.
    GimpSandbox& without = sandboxes_[true];
    ASSERT_TRUE(with.CopyTo(SHADOWFX_BINARY_DIR "/tests/gimp/batch-without-module", &without,
                            &error))
        << error;
    std::filesystem::copy_file(with.dir() + "/in.png", without.dir() + "/in.png");
    ASSERT_TRUE(std::filesystem::remove(without.PluginFolder() + "/LMX_Drop_Shadow.so"));
    without.RunBatch(commands[true] + quit, without.dir() + "/batch.log", 120);
    for (bool missing : {false, true}) logs_[missing] = ReadText(sandboxes_[missing].dir() + "/batch.log");

    for (const BatchCase& c : kCases)
      if (c.refused == nullptr)
        with.Run(ShellQuote(SHADOWFX_CLI_PATH) + " render " + File(c, "before") + " -o " +
                     File(c, "reference") + CliArgs(c),
                 with.dir() + "/reference.log");

    // The layer's name is the one the module registers.
    DeclaredEffect declared;
    ASSERT_TRUE(ReadDeclaredEffect(&declared, &error)) << error;
    effectName_ = declared.name;
  }
  static void TearDownTestSuite() { sandboxes_.clear(); }

  static std::string Path(const BatchCase& c, const char* what) {
    return sandboxes_[c.withoutModule].dir() + "/" + File(c, what);
  }

  static std::map<bool, GimpSandbox> sandboxes_;  // by withoutModule
  static std::map<bool, std::string> logs_;
  static std::string effectName_;
};

std::map<bool, GimpSandbox> GimpBatch::sandboxes_;
std::map<bool, std::string> GimpBatch::logs_;
std::string GimpBatch::effectName_;

TEST_P(GimpBatch, Case) {
  const BatchCase& c = GetParam();
  const std::string section = Section(logs_[c.withoutModule], c.name);
  ASSERT_FALSE(section.empty()) << "no lines of case " << c.name << " in the log";
  SCOPED_TRACE(section);

  std::smatch before, after;
  ASSERT_TRUE(Find(section, "before " + std::string(c.name) + " layers (\\d+) source (\\d+)", &before));
  ASSERT_TRUE(Find(section, "after " + std::string(c.name) +
                                " layers (\\d+) source (\\d+) canvas (\\d+) (\\d+)",
                   &after));
  const int layersBefore = std::stoi(before[1]), layersAfter = std::stoi(after[1]);
  // The canvas and the source layer's place stay as they were.
  EXPECT_EQ(before[2], after[2]);
  EXPECT_EQ(std::to_string(kWidth) + " " + std::to_string(kHeight),
            after[3].str() + " " + after[4].str());
  // The source layer is untouched, pixels and offset.
  PngPixels sourceBefore, sourceAfter;
  std::string error;
  ASSERT_TRUE(ReadPngPixels(Path(c, "before"), &sourceBefore, &error)) << error;
  ASSERT_TRUE(ReadPngPixels(Path(c, "after"), &sourceAfter, &error)) << error;
  EXPECT_EQ("", CompareVisible(sourceAfter, sourceBefore));
  EXPECT_EQ(sourceBefore.offsetX, sourceAfter.offsetX);
  EXPECT_EQ(sourceBefore.offsetY, sourceAfter.offsetY);

  if (c.refused != nullptr) {
    EXPECT_NE(std::string::npos, section.find("failed " + std::string(c.name) + "\n"));
    EXPECT_NE(std::string::npos, section.find(c.refused));
    EXPECT_EQ(layersBefore, layersAfter) << "a refused call added a layer";
    return;
  }
  EXPECT_EQ(std::string::npos, section.find("failed " + std::string(c.name) + "\n"));
  EXPECT_EQ(layersBefore + 1, layersAfter);
  std::smatch below;
  ASSERT_TRUE(Find(section, "below " + std::string(c.name) + " ([^\\n]*)", &below));
  EXPECT_EQ(effectName_, below[1].str()) << "the layer under the source is not the shadow";

  PngPixels shadow, reference;
  ASSERT_TRUE(ReadPngPixels(Path(c, "shadow"), &shadow, &error)) << error;
  ASSERT_TRUE(ReadPngPixels(Path(c, "reference"), &reference, &error)) << error;
  EXPECT_EQ(c.grey, shadow.grey);
  EXPECT_EQ("", ComparePixels(shadow, reference, c.deep));
  // The reference keeps the offset of the exported layer it was rendered from.
  ASSERT_TRUE(shadow.offset && reference.offset);
  EXPECT_EQ(reference.offsetX, shadow.offsetX);
  EXPECT_EQ(reference.offsetY, shadow.offsetY);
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
