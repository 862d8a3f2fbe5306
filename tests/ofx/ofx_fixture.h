// The plug-in in our own OpenFX host, against the shadowfx program's renders of the same
// layer: the bundle copied into a folder of the test's own (the host searches only there),
// loaded, described and instanced as hosts do.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "effect/rgba_image.h"
#include "tests/ofx/ofx_host.h"
#include "tests/support/cli_runner.h"

namespace testofx {

// The layer's 8-bit pixels as the host's straight floats, its bottom-left corner at (x, y).
inline Layer LayerOf(const shadowfx::RgbaImage& image, double x = 0, double y = 0) {
  Layer l;
  l.width = image.width;
  l.height = image.height;
  l.x = x;
  l.y = y;
  l.rgba.resize(image.pixels.size());
  for (size_t i = 0; i < image.pixels.size(); ++i) l.rgba[i] = float(image.pixels[i] / 255.0);
  return l;
}

class OfxTest : public testcli::ProgramTest {
 protected:
  OfxTest() : ProgramTest("ofx") {}

  void SetUp() override {
    ProgramTest::SetUp();
    plugins = root / "plugins";
    PlaceBundle(plugins / "shadowfx.ofx.bundle");
    host = std::make_unique<Host>();
  }

  // Whatever the test did, both sides kept to the reference's names, types and values.
  void TearDown() override {
    ExpectNoFaults(*host);
    ProgramTest::TearDown();
  }
  static void ExpectNoFaults(Host& h) {
    for (const std::string& f : h.faults) ADD_FAILURE() << f;
    h.faults.clear();
  }

  // The built bundle copied to dir; without the module file when withModule is false.
  static void PlaceBundle(const std::filesystem::path& dir, bool withModule = true) {
    std::filesystem::create_directories(dir.parent_path());
    std::filesystem::copy(SHADOWFX_OFX_BUNDLE, dir, std::filesystem::copy_options::recursive);
    if (!withModule)
      std::filesystem::remove(dir / "Contents" / "Linux-x86-64" / "LMX_Drop_Shadow.so");
  }

  // Loads the bundles, then load, describe and describe in context; the plug-in.
  Plugin* Start(const std::string& context = ofx::kOfxImageEffectContextFilter) {
    std::string error;
    EXPECT_TRUE(host->LoadBundles(plugins.string(), &error)) << error;
    EXPECT_EQ(host->plugins.size(), 1u);
    if (host->plugins.size() != 1) return nullptr;
    Plugin* p = host->plugins.front();
    EXPECT_EQ(p->Load(), ofx::kOfxStatOK);
    EXPECT_EQ(p->Describe(), ofx::kOfxStatOK);
    Effect* d = nullptr;
    EXPECT_EQ(p->DescribeInContext(context, &d), ofx::kOfxStatOK);
    return p;
  }

  // An instance on layer (8-bit, its bottom-left corner at x, y of the canonical plane).
  std::unique_ptr<Instance> NewInstance(Plugin* p, const shadowfx::RgbaImage& layer, double x = 0, double y = 0,
                                        const std::string& context = ofx::kOfxImageEffectContextFilter) {
    OfxStatus status = ofx::kOfxStatFailed;
    std::unique_ptr<Instance> i = p->CreateInstance(context, &status);
    EXPECT_EQ(status, ofx::kOfxStatOK);
    i->source = LayerOf(layer, x, y);
    i->sourceRod = {x, y, x + layer.width, y + layer.height};
    PropertySet prefs;
    EXPECT_EQ(i->ClipPreferences(&prefs), ofx::kOfxStatOK);
    return i;
  }

  // The instance's region of definition at scale, in pixels.
  static OfxRectI Definition(Instance& i, OfxPointD scale = {1, 1}, double pixelAspect = 1) {
    OfxRectD out{0, 0, 0, 0};
    EXPECT_EQ(i.RegionOfDefinition(0, scale, &out), ofx::kOfxStatOK);
    return PixelsOf(out, scale, pixelAspect);
  }

  // A layer of hard and soft shapes from the program's own sample.
  shadowfx::RgbaImage Sample(int w, int h, const std::string& name = "layer.png") {
    const testcli::Outcome r = Shadowfx({"sample", name, "--size", std::to_string(w) + "x" + std::to_string(h)});
    EXPECT_EQ(r.status, 0) << r.err;
    return Read(name);
  }

  // An opaque strip two pixels high, and a look whose shadow falls distance to its right:
  // past the module's frame limit for a strip near that wide and a distance large enough.
  static shadowfx::RgbaImage Strip(int width) {
    shadowfx::RgbaImage layer;
    layer.width = width;
    layer.height = 2;
    layer.pixels.assign(size_t(width) * 2 * 4, 255);
    return layer;
  }

  // shadowfx render of the layer file with args, composite unless alone; read back with
  // its offset (the frame's top-left corner from the layer's).
  shadowfx::RgbaImage Reference(const std::string& layer, std::vector<std::string> args, bool composite = true) {
    const std::string key = layer + (composite ? " c" : " a");
    std::string all = key;
    for (const std::string& a : args) all += " " + a;
    if (auto it = references_.find(all); it != references_.end()) return it->second;
    const std::string out = "ref" + std::to_string(references_.size()) + ".png";
    std::vector<std::string> argv{"render", layer, "-o", out, "-q"};
    if (composite) argv.push_back("--composite");
    argv.insert(argv.end(), args.begin(), args.end());
    const testcli::Outcome r = Shadowfx(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return references_[all] = Read(out);
  }

  // The reference's pixel under the pixel (x, y) of a layer whose region of definition
  // in pixels is rod: transparent outside the reference's frame.
  static const uint8_t* RefAt(const shadowfx::RgbaImage& ref, const OfxRectI& rod, int x, int y) {
    static const uint8_t kClear[4] = {0, 0, 0, 0};
    const int lx = x - rod.x1, ly = rod.y2 - 1 - y;
    const int rx = lx - ref.offsetX, ry = ly - ref.offsetY;
    if (rx < 0 || ry < 0 || rx >= ref.width || ry >= ref.height) return kClear;
    return ref.Row(ry) + size_t(rx) * 4;
  }

  // Byte-exact: every pixel of window in out is the reference's, every other byte of out
  // untouched. Returns the number of pixels that differ (reported up to a few).
  static int CompareBytes(const Image& out, const shadowfx::RgbaImage& ref, const OfxRectI& rod, const OfxRectI& window) {
    int bad = 0;
    for (int y = out.bounds.y1; y < out.bounds.y2; ++y) {
      for (int x = out.bounds.x1; x < out.bounds.x2; ++x) {
        const uint8_t* got = out.At(x, y);
        const bool inside = x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
        const uint8_t poison[4] = {kPoison, kPoison, kPoison, kPoison};
        const uint8_t* want = inside ? RefAt(ref, rod, x, y) : poison;
        if (std::memcmp(got, want, 4) != 0 && bad++ < 4)
          ADD_FAILURE() << "pixel " << x << "," << y << (inside ? "" : " (outside the window)") << ": "
                        << int(got[0]) << " " << int(got[1]) << " " << int(got[2]) << " " << int(got[3]) << ", want "
                        << int(want[0]) << " " << int(want[1]) << " " << int(want[2]) << " " << int(want[3]);
      }
    }
    return bad;
  }

  std::filesystem::path plugins;
  std::unique_ptr<Host> host;

 private:
  std::map<std::string, shadowfx::RgbaImage> references_;
};

// The controls as the plug-in's parameters and as the program's options.
struct Look {
  double angle = 120, distance = 5, blur = 5, intensity = 0;
  uint8_t rgb[3] = {0, 0, 0};
  bool high = true;
  bool alone = false;

  static Look Rightwards(double distance) {
    Look l;
    l.angle = 90;
    l.distance = distance;
    return l;
  }

  void Apply(Instance& i) const {
    i.SetParam("angle", {angle});
    i.SetParam("distance", {distance});
    i.SetParam("blur", {blur});
    i.SetParam("intensity", {intensity});
    i.SetParam("color", {rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0});
    i.SetParam("highQuality", {high ? 1.0 : 0.0});
    i.SetParam("shadowAlone", {alone ? 1.0 : 0.0});
  }
  std::vector<std::string> Args() const {
    char color[8];
    std::snprintf(color, sizeof color, "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    auto num = [](double v) {
      char t[32];
      std::snprintf(t, sizeof t, "%.17g", v);
      return std::string(t);
    };
    return {"--angle", num(angle), "--distance", num(distance), "--blur", num(blur), "--intensity", num(intensity),
            "--color", color, "--quality", high ? "high" : "draft"};
  }
};

}  // namespace testofx
