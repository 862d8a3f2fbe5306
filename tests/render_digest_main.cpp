// render_digest MODULE: renders a fixed list of cases through the module file and prints
// one line per case with the output frame and an FNV-1a 64 hash of its pixel bytes.
// Built for Linux and for Windows from this source; the two outputs must be identical.
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/module.h"
#include "tests/support/digest.h"

namespace {

// Its own generator, so that both systems make the same layers whatever their libraries.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t Next() { return shadowfx_test::NextRandom(&state_); }
  // In [lo, hi], both inclusive.
  int64_t Uniform(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }

 private:
  uint64_t state_;
};

uint8_t* PixelAt(PixelWorld* w, int32_t x, int32_t y) {
  return static_cast<uint8_t*>(w->data) + static_cast<ptrdiff_t>(y) * w->rowBytes + x * 4;
}

// Ellipses and rectangles of random alpha with random colour noise beneath; integer
// arithmetic only.
void PaintShapes(PixelWorld* w, SplitMix64& rng, int shapes) {
  for (int32_t y = 0; y < w->height; ++y) {
    for (int32_t x = 0; x < w->width; ++x) {
      uint8_t* p = PixelAt(w, x, y);
      for (int c = 1; c < 4; ++c) p[c] = static_cast<uint8_t>(rng.Next());
    }
  }
  for (int s = 0; s < shapes; ++s) {
    const int64_t cx = rng.Uniform(0, w->width - 1), cy = rng.Uniform(0, w->height - 1);
    const int64_t rx = rng.Uniform(1, w->width / 2 + 1), ry = rng.Uniform(1, w->height / 2 + 1);
    const int64_t alpha = rng.Uniform(1, 255);
    const bool ellipse = rng.Next() & 1;
    for (int32_t y = 0; y < w->height; ++y) {
      for (int32_t x = 0; x < w->width; ++x) {
        const int64_t dx = x - cx, dy = y - cy;
        const bool inside = ellipse ? dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry
                                    : (dx < 0 ? -dx : dx) <= rx && (dy < 0 ? -dy : dy) <= ry;
        if (!inside) continue;
        uint8_t* p = PixelAt(w, x, y);
        p[0] = static_cast<uint8_t>(p[0] + (255 - p[0]) * alpha / 255);
      }
    }
  }
}

void PaintNoise(PixelWorld* w, SplitMix64& rng, int zeroPercent) {
  for (int32_t y = 0; y < w->height; ++y) {
    for (int32_t x = 0; x < w->width; ++x) {
      uint8_t* p = PixelAt(w, x, y);
      for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(rng.Next());
      if (rng.Uniform(0, 99) < zeroPercent) p[0] = 0;
    }
  }
}

void PaintSolid(PixelWorld* w, uint8_t alpha) {
  for (int32_t y = 0; y < w->height; ++y)
    for (int32_t x = 0; x < w->width; ++x) PixelAt(w, x, y)[0] = alpha;
}

uint64_t Fnv1a64(const PixelWorld& w) {
  uint64_t h = shadowfx_test::kFnvStart;
  for (int32_t y = 0; y < w.height; ++y)
    h = shadowfx_test::Fnv1a64(static_cast<const uint8_t*>(w.data) + static_cast<ptrdiff_t>(y) * w.rowBytes,
                               size_t(w.width) * 4, h);
  return h;
}

Fixed Fx(double v) { return static_cast<Fixed>(v * 65536.0); }

struct Case {
  std::string name;
  int layer;
  hostsim::Controls controls;
  hostsim::RenderSettings settings;
};

hostsim::Controls MakeControls(double angle, double distance, double blur, double intensity,
                               Pixel8 color = {255, 0, 0, 0}) {
  hostsim::Controls c;
  c.color = color;
  c.angle = Fx(angle);
  c.distance = Fx(distance);
  c.blur = Fx(blur);
  c.intensity = Fx(intensity);
  return c;
}

hostsim::RenderSettings MakeSettings(int32_t quality, int32_t xn = 1, uint32_t xd = 1,
                                     int32_t yn = 1, uint32_t yd = 1) {
  return {quality, xn, xd, yn, yd};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: render_digest MODULE\n";
    return 2;
  }
  std::string error;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(argv[1], &error);
  if (module == nullptr) {
    std::cerr << error << "\n";
    return 1;
  }

  hostsim::Host host;
  SplitMix64 rng(20240611);

  enum { kShapes, kLarge, kNoise, kSparse, kSolid, kDot, kPadded, kStrip, kLayerCount };
  std::vector<PixelWorld*> layers(kLayerCount);
  layers[kShapes] = host.MakeWorld(61, 47);
  PaintShapes(layers[kShapes], rng, 6);
  layers[kLarge] = host.MakeWorld(160, 120);
  PaintShapes(layers[kLarge], rng, 12);
  layers[kNoise] = host.MakeWorld(33, 29);
  PaintNoise(layers[kNoise], rng, 0);
  layers[kSparse] = host.MakeWorld(50, 40);
  PaintNoise(layers[kSparse], rng, 97);
  layers[kSolid] = host.MakeWorld(20, 12);
  PaintSolid(layers[kSolid], 255);
  layers[kDot] = host.MakeWorld(1, 1);
  PaintSolid(layers[kDot], 255);
  layers[kPadded] = host.MakeWorld(37, 23, false, 37 * 4 + 12);
  PaintShapes(layers[kPadded], rng, 4);
  layers[kStrip] = host.MakeWorld(300, 3);
  PaintNoise(layers[kStrip], rng, 50);

  const Pixel8 teal{200, 17, 180, 160};
  std::vector<Case> cases = {
      {"defaults", kShapes, hostsim::Controls{}, MakeSettings(1)},
      {"fraction-high", kShapes, MakeControls(33.25, 7.5, 5, 0), MakeSettings(1)},
      {"fraction-draft", kShapes, MakeControls(33.25, 7.5, 5, 0), MakeSettings(0)},
      {"fraction-noblur", kNoise, MakeControls(-71.3, 3.3, 0, 0), MakeSettings(1)},
      {"blur50-i600", kLarge, MakeControls(200, 12.3, 50, 600), MakeSettings(1)},
      {"blur50-i600-draft", kLarge, MakeControls(200, 12.3, 50, 600), MakeSettings(0)},
      {"noshadow-offset", kShapes, MakeControls(0, 0, 0, 0, teal), MakeSettings(1)},
      {"ds-half", kLarge, MakeControls(120, 9, 20, 150), MakeSettings(1, 1, 2, 1, 2)},
      {"ds-half-draft", kLarge, MakeControls(120, 9, 20, 150), MakeSettings(0, 1, 2, 1, 2)},
      {"ds-mixed", kShapes, MakeControls(47.5, 21.7, 13.5, 250.5, teal), MakeSettings(1, 1, 2, 1, 3)},
      {"ds-two-thirds", kShapes, MakeControls(300, 10.1, 8, 40), MakeSettings(1, 2, 3, 2, 3)},
      {"far-dot", kDot, MakeControls(-45, 300, 50, 600), MakeSettings(1)},
      {"noise-blur", kNoise, MakeControls(91, 2.25, 13.5, 250.5, teal), MakeSettings(1)},
      {"sparse-blur", kSparse, MakeControls(135, 0.5, 2.5, 100), MakeSettings(1)},
      {"solid-blur", kSolid, MakeControls(270, 4, 3, 0), MakeSettings(1)},
      {"padded", kPadded, MakeControls(91, 6.6, 7, 30), MakeSettings(1)},
      {"strip-wide", kStrip, MakeControls(10, 1.5, 37, 600), MakeSettings(1)},
      {"angle-turns", kShapes, MakeControls(1000.125, 5.75, 4, 10), MakeSettings(1)},
  };
  // The blur's radius rules and both plans, radius by radius.
  for (double blur : {0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 9.0, 12.0, 16.0, 24.0, 31.0, 32.0, 33.0,
                      45.0, 49.0, 49.99, 50.0}) {
    std::ostringstream name;
    name << "blur-" << blur;
    cases.push_back({name.str(), kShapes, MakeControls(120, 5, blur, 75), MakeSettings(1)});
  }
  // Random settings from the fixed seed, covering the steps that work in double precision.
  const hostsim::RenderSettings downsamples[] = {MakeSettings(1), MakeSettings(1, 1, 2, 1, 2),
                                                 MakeSettings(1, 1, 3, 1, 3), MakeSettings(1, 2, 3, 1, 2),
                                                 MakeSettings(1, 1, 4, 1, 1), MakeSettings(1, 3, 4, 3, 4)};
  for (int i = 0; i < 40; ++i) {
    hostsim::Controls c;
    c.color = Pixel8{static_cast<uint8_t>(rng.Next()), static_cast<uint8_t>(rng.Next()),
                     static_cast<uint8_t>(rng.Next()), static_cast<uint8_t>(rng.Next())};
    c.angle = static_cast<Fixed>(rng.Uniform(-720ll << 16, 720ll << 16));
    c.distance = static_cast<Fixed>(rng.Uniform(0, i % 4 == 0 ? 300ll << 16 : 20ll << 16));
    c.blur = static_cast<Fixed>(rng.Uniform(0, 50ll << 16));
    c.intensity = static_cast<Fixed>(rng.Uniform(0, 600ll << 16));
    hostsim::RenderSettings s = downsamples[rng.Uniform(0, 5)];
    s.quality = static_cast<int32_t>(rng.Uniform(0, 1));
    const int layer = static_cast<int>(rng.Uniform(0, kLayerCount - 1));
    cases.push_back({"random-" + std::to_string(i), layer, c, s});
  }

  int status = 0;
  {
    hostsim::Session session(host, *module);
    ErrCode err = session.GlobalSetup();
    if (err == 0) err = session.ParamsSetup();
    if (err != 0) {
      std::cerr << "render_digest: setup failed with " << err << "\n";
      return 1;
    }
    for (const Case& k : cases) {
      hostsim::FrameSize frame;
      PixelWorld* out = session.RenderFrame(layers[size_t(k.layer)], k.controls, k.settings, &err, &frame);
      std::cout << std::left << std::setw(20) << k.name << std::right << " " << frame.width << "x"
                << frame.height << " origin " << frame.originX << "," << frame.originY << " err "
                << err;
      if (out != nullptr) {
        std::cout << " fnv1a64 " << std::hex << std::setw(16) << std::setfill('0') << Fnv1a64(*out)
                  << std::dec << std::setfill(' ');
        host.FreeWorld(out);
      }
      std::cout << "\n";
    }
    // Frame setup alone is cheap: many more angles and distances through the offset's
    // trigonometry and rounding, folded into one line.
    uint64_t frames = shadowfx_test::kFnvStart;
    const int kFrameCases = 20000;
    int frameErrors = 0;
    for (int i = 0; i < kFrameCases; ++i) {
      hostsim::Controls c;
      c.angle = static_cast<Fixed>(rng.Uniform(-3600ll << 16, 3600ll << 16));
      c.distance = static_cast<Fixed>(rng.Uniform(0, 300ll << 16));
      c.blur = static_cast<Fixed>(rng.Uniform(0, 50ll << 16));
      const hostsim::RenderSettings s = downsamples[rng.Uniform(0, 5)];
      hostsim::FrameSize frame;
      if (session.FrameSetup(layers[kShapes], c, s, &frame) != 0) ++frameErrors;
      for (int32_t v : {frame.width, frame.height, frame.originX, frame.originY}) {
        const uint8_t bytes[4] = {uint8_t(uint32_t(v)), uint8_t(uint32_t(v) >> 8), uint8_t(uint32_t(v) >> 16),
                                  uint8_t(uint32_t(v) >> 24)};
        frames = shadowfx_test::Fnv1a64(bytes, 4, frames);
      }
    }
    std::cout << "frame-sweep " << kFrameCases << " errors " << frameErrors << " fnv1a64 " << std::hex
              << std::setw(16) << std::setfill('0') << frames << std::dec << std::setfill(' ') << "\n";

    err = session.GlobalSetdown();
    if (err != 0) status = 1;
  }
  for (PixelWorld* w : layers) host.FreeWorld(w);
  std::cout << "left live: handles " << host.LiveHandles() << " worlds " << host.LiveWorlds()
            << " string tables " << host.LiveStringTables() << "\n";
  std::cout.flush();
  return status;
}
