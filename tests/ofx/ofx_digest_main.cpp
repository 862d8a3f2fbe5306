// ofx_digest PLUGIN_FOLDER: renders a fixed list of cases through the OpenFX bundle found in
// the folder, in our test host, and prints one line per case with the render's status and
// an FNV-1a 64 hash of the output image's bytes. Built for Linux and for Windows from this
// source; the two outputs must be identical.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/ofx/ofx_host.h"
#include "tests/support/digest.h"

using namespace testofx;

namespace {

using shadowfx_test::NextRandom;

// Rectangles of random alpha over random colours, in 8-bit steps so that every depth holds
// them exactly.
Layer MakeLayer(int w, int h, uint64_t seed) {
  Layer l;
  l.width = w;
  l.height = h;
  l.rgba.assign(size_t(w) * size_t(h) * 4, 0.0f);
  uint64_t s = seed;
  for (float& v : l.rgba) v = float(NextRandom(&s) % 256) / 255.0f;
  for (size_t i = 3; i < l.rgba.size(); i += 4) l.rgba[i] = 0;
  for (int k = 0; k < 6; ++k) {
    const int x0 = int(NextRandom(&s) % unsigned(w)), y0 = int(NextRandom(&s) % unsigned(h));
    const int x1 = x0 + 1 + int(NextRandom(&s) % unsigned(w / 2)), y1 = y0 + 1 + int(NextRandom(&s) % unsigned(h / 2));
    const float a = k % 2 == 0 ? 1.0f : float(NextRandom(&s) % 256) / 255.0f;
    for (int y = y0; y < std::min(y1, h); ++y)
      for (int x = x0; x < std::min(x1, w); ++x) l.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3] = a;
  }
  return l;
}

uint64_t Hash(const Image& image) {
  uint64_t h = shadowfx_test::kFnvStart;
  const size_t row = size_t(image.bounds.x2 - image.bounds.x1) * image.PixelBytes();
  for (int y = image.bounds.y1; y < image.bounds.y2; ++y)
    h = shadowfx_test::Fnv1a64(image.At(image.bounds.x1, y), row, h);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ofx_digest PLUGIN_FOLDER\n");
    return 2;
  }
  Host host;
  host.cpus = 4;
  std::string error;
  if (!host.LoadBundles(argv[1], &error) || host.plugins.size() != 1) {
    std::fprintf(stderr, "ofx_digest: no bundle in %s %s\n", argv[1], error.c_str());
    return 1;
  }
  Plugin* p = host.plugins[0];
  Effect* d = nullptr;
  if (p->Load() != 0 || p->Describe() != 0 || p->DescribeInContext(ofx::kOfxImageEffectContextFilter, &d) != 0) {
    std::fprintf(stderr, "ofx_digest: the plug-in did not load%s%s\n", host.messages.empty() ? "" : ": ",
                 host.messages.empty() ? "" : host.messages[0].text.c_str());
    return 1;
  }
  struct Case {
    const char* name;
    Depth depth;
    const char* premult;
    double scale;
    bool draft;
    double angle, distance, blur, intensity;
  };
  const Case cases[] = {
      {"bytes", Depth::Byte, ofx::kOfxImageUnPreMultiplied, 1, false, 135, 17.3, 9, 60},
      {"bytes-premultiplied", Depth::Byte, ofx::kOfxImagePreMultiplied, 1, false, 300, 40, 30, 150},
      {"short", Depth::Short, ofx::kOfxImageUnPreMultiplied, 1, false, 20, 8.25, 4, 0},
      {"float", Depth::Float, ofx::kOfxImagePreMultiplied, 1, false, 200, 12, 50, 600},
      {"half", Depth::Byte, ofx::kOfxImageUnPreMultiplied, 0.5, false, 77, 60, 25, 30},
      {"draft", Depth::Float, ofx::kOfxImageUnPreMultiplied, 1, true, 135, 9.5, 0, 0},
  };
  int failed = 0;
  for (const Case& c : cases) {
    OfxStatus status = 0;
    std::unique_ptr<Instance> i = p->CreateInstance(ofx::kOfxImageEffectContextFilter, &status);
    if (status != 0) return 1;
    const int w = 150, h = 100;
    i->source = MakeLayer(int(w * c.scale), int(h * c.scale), 7);
    i->source.x = -20;
    i->source.y = 10;
    i->sourceRod = {-20, 10, -20.0 + w, 10.0 + h};
    i->sourceFormat.depth = c.depth;
    i->sourceFormat.premultiplication = c.premult;
    PropertySet prefs;
    i->ClipPreferences(&prefs);
    i->SetParam("angle", {c.angle});
    i->SetParam("distance", {c.distance});
    i->SetParam("blur", {c.blur});
    i->SetParam("intensity", {c.intensity});
    i->SetParam("color", {0.25, 0.5, 1});
    const OfxPointD scale{c.scale, c.scale};
    OfxRectD rod{};
    i->RegionOfDefinition(0, scale, &rod);
    const OfxRectI def = PixelsOf(rod, scale);
    ImageFormat format;
    format.depth = c.depth;
    // The whole frame, then a window in tiles of the host's threads, then one pixel.
    const OfxRectI windows[] = {def, {def.x1 + 3, def.y1 + 5, def.x2 - 7, def.y1 + 40}, {def.x2 - 9, def.y1 + 2, def.x2 - 8, def.y1 + 3}};
    for (size_t k = 0; k < 3; ++k) {
      std::unique_ptr<Image> out;
      const OfxStatus s = i->Render(0, scale, windows[k], def, format, &out, c.draft);
      if (s != 0) ++failed;
      std::printf("%s-%zu %dx%d err %d hash %016llx\n", c.name, k, def.x2 - def.x1, def.y2 - def.y1, s,
                  static_cast<unsigned long long>(out ? Hash(*out) : 0));
    }
  }
  for (const Message& m : host.messages) std::printf("message %s\n", m.text.c_str());
  return failed == 0 && host.liveImages.load() == 0 ? 0 : 1;
}
