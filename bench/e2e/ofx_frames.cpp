// A 4K frame through the OpenFX plug-in in our test host: bytes or floats, the whole frame
// in one render (cut over the host's threads), or in the tiles a host would ask for, each
// tile a render of its own on a thread of the host's. Prints one JSON line of the median
// milliseconds of each case.
// Usage: ofx_frames BUNDLE_FOLDER [ROUNDS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/ofx/ofx_host.h"

using namespace testofx;

namespace {

// Shapes with hard and soft edges over a 3840x2160 layer.
Layer MakeLayer(int w, int h) {
  Layer l;
  l.width = w;
  l.height = h;
  l.rgba.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* p = &l.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
      const double dx = x - w * 0.6, dy = y - h * 0.5, r = std::sqrt(dx * dx + dy * dy);
      const bool box = x > w / 8 && x < w / 3 && y > h / 6 && y < h * 2 / 3;
      const double disc = std::clamp((h * 0.3 - r) / (h * 0.1), 0.0, 1.0);
      p[0] = float(x) / float(w);
      p[1] = float(y) / float(h);
      p[2] = 0.5f;
      p[3] = box ? 1.0f : float(disc);
    }
  }
  return l;
}

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ofx_frames BUNDLE_FOLDER [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  Host host;
  std::string error;
  if (!host.LoadBundles(argv[1], &error) || host.plugins.size() != 1) {
    std::fprintf(stderr, "ofx_frames: no bundle in %s %s\n", argv[1], error.c_str());
    return 1;
  }
  Plugin* p = host.plugins[0];
  Effect* d = nullptr;
  if (p->Load() != 0 || p->Describe() != 0 || p->DescribeInContext(ofx::kOfxImageEffectContextFilter, &d) != 0) return 1;
  OfxStatus status = 0;
  std::unique_ptr<Instance> i = p->CreateInstance(ofx::kOfxImageEffectContextFilter, &status);
  if (status != 0) return 1;
  i->source = MakeLayer(3840, 2160);
  i->sourceRod = {0, 0, 3840, 2160};
  // A host has its frame at hand: the source is made once, then handed out again.
  i->keepSource = true;
  i->SetParam("blur", {50});
  i->SetParam("distance", {5.4});
  i->SetParam("intensity", {100});
  std::printf("{");
  bool first = true;
  for (const Depth depth : {Depth::Byte, Depth::Float}) {
    i->sourceFormat.depth = depth;
    i->sourceFormat.premultiplication = ofx::kOfxImagePreMultiplied;
    PropertySet prefs;
    i->ClipPreferences(&prefs);
    OfxRectD rod{};
    i->RegionOfDefinition(0, {1, 1}, &rod);
    const OfxRectI def = PixelsOf(rod, {1, 1});
    ImageFormat format;
    format.depth = depth;
    for (const bool tiles : {false, true}) {
      std::vector<double> times;
      i->keptSource.reset();
      i->keepSource = !tiles;
      for (int r = 0; r < rounds; ++r) {
        const double t0 = Now();
        if (!tiles) {
          host.cpus = cores;
          std::unique_ptr<Image> out;
          if (i->Render(0, {1, 1}, def, def, format, &out) != 0) return 1;
          times.push_back(i->lastRenderMs.load());
          continue;
        } else {
          // 512-pixel tiles, as hosts cut a frame, each a render on one of the host's threads
          // (each tile's source made for it, as a tiling host makes it).
          host.cpus = 1;
          std::vector<OfxRectI> list;
          for (int y = def.y1; y < def.y2; y += 512)
            for (int x = def.x1; x < def.x2; x += 512)
              list.push_back({x, y, std::min(x + 512, def.x2), std::min(y + 512, def.y2)});
          std::atomic<size_t> next{0};
          std::atomic<bool> failed{false};
          std::vector<std::thread> threads;
          for (unsigned t = 0; t < cores; ++t)
            threads.emplace_back([&] {
              for (size_t k = next++; k < list.size(); k = next++) {
                std::unique_ptr<Image> out;
                if (i->Render(0, {1, 1}, list[k], list[k], format, &out) != 0) failed = true;
              }
            });
          for (std::thread& t : threads) t.join();
          if (failed) return 1;
        }
        times.push_back(Now() - t0);
      }
      std::sort(times.begin(), times.end());
      std::printf("%s\"%s %s\": %.2f", first ? "" : ", ", depth == Depth::Byte ? "bytes" : "float",
                  tiles ? "tiles" : "whole", times[times.size() / 2]);
      first = false;
    }
  }
  std::printf(", \"cores\": %u}\n", cores);
  i.reset();
  p->Unload();
  return 0;
}
