/*
 * Times one frame four ways: in one piece on one thread, in one piece with the host's services
 * threaded, in bands, and with tiles allowed. A BandFixture builds the host, session, layer and
 * output world once, and the timed runs all render that same layer into that same output.
 * RunBandCase changes host.serviceThreads between runs, so their order matters: bands and tiles
 * keep the count set for the services run. A failed step ends the process through Check.
 */
#include "bench/band_timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <tuple>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/layer_shapes.h"
#include "effect/effect_setup.h"
#include "effect/frame_bands.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "hostsim/worker_pool.h"
#include "module/host/commands.h"

namespace {

// The clock adds up the CPU time of the whole process, pool threads included, so a run on several
// threads can show more CPU than wall time.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Medians of wall and CPU time.
std::pair<double, double> MedianMs(int reps, const std::function<void()>& run) {
  std::vector<double> times, cpu;
  // Runs reps + 1 times and drops the first as warm-up. reps must be at least 1, or the medians
  // would index empty vectors.
  for (int i = 0; i <= reps; ++i) {
    const double c0 = CpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = CpuMs();
    if (i > 0) {
      times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      cpu.push_back(c1 - c0);
    }
  }
  // Each list is sorted by itself, so the two medians may come from different runs. Nine kept
  // times give index 4; an even count gives the upper of the middle two.
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  return {times[times.size() / 2], cpu[cpu.size() / 2]};
}

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "shadowfx_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

struct BandFixture {
  BandFixture(int32_t layerWidth, int32_t layerHeight, int32_t blur)
      : module(hostsim::Module::Linked(FilterMain, PluginDataEntryFunction)),
        session(host, *module),
        bands(*module),
        tiles(*module, 0, true) {
    host.poisonNewMemory = false;
    std::string cause;
    Check(shadowfx::StartEffect(session, &cause), cause);
    settings.controls.color = Pixel8{255, 20, 30, 40};
    settings.controls.angle = 120 << 16;
    // 16.16 fixed point: 5.4 * 65536 = 353894.4, rounded to 353894.
    settings.controls.distance = static_cast<Fixed>(std::lround(5.4 * 65536));
    settings.controls.blur = blur << 16;
    settings.controls.intensity = 100 << 16;
    layer = host.MakeWorld(layerWidth, layerHeight);
    Check(layer != nullptr, "no layer world");
    PaintShapes(layer);
    Check(session.FrameSetup(layer, settings.controls, render, &frame) == 0, "frame setup failed");
    output = host.MakeWorld(frame.width, frame.height);
    Check(output != nullptr, "no output world");
  }
  // Runs before any member is destroyed, so the host and the module still exist while the worlds
  // are freed and both band renderers are stopped.
  ~BandFixture() {
    host.FreeWorld(output);
    host.FreeWorld(layer);
    std::string cause;
    Check(bands.Stop(&cause), cause);
    Check(tiles.Stop(&cause), cause);
  }

  void OnePiece() { Check(session.Render(layer, settings.controls, render, frame, output) == 0, "render failed"); }
  // In one piece when bands would not pay (one core).
  void InBands(shadowfx::FrameBands& cut) {
    ErrCode err = 0;
    std::string cause;
    // err counts only when Render returns true. On false the fallback's time goes into the
    // measured figure.
    if (!cut.Render(host, layer, settings, frame, output, &err, &cause)) return OnePiece();
    Check(err == 0, "bands failed: " + cause);
  }
  void InBands() { InBands(bands); }

  // Declaration order matters: session is built from host and module, bands and tiles from module,
  // and destruction runs in reverse.
  hostsim::Host host;
  std::unique_ptr<hostsim::Module> module;
  hostsim::Session session;
  shadowfx::FrameBands bands;
  shadowfx::FrameBands tiles;
  shadowfx::FrameSettings settings;
  hostsim::RenderSettings render;
  hostsim::FrameSize frame;
  PixelWorld* layer = nullptr;
  PixelWorld* output = nullptr;
};

}  // namespace

BandCase RunBandCase(int32_t layerWidth, int32_t layerHeight, int32_t blur, int reps) {
  BandFixture f(layerWidth, layerHeight, blur);
  BandCase c;
  c.layerWidth = layerWidth;
  c.layerHeight = layerHeight;
  c.blur = blur;
  c.outWidth = f.frame.width;
  c.outHeight = f.frame.height;
  c.threads = hostsim::HardwareThreads();
  f.host.serviceThreads = 1;
  std::tie(c.onePieceMs, std::ignore) = MedianMs(reps, [&] { f.OnePiece(); });
  f.host.serviceThreads = c.threads;
  std::tie(c.servicesMs, c.servicesCpuMs) = MedianMs(reps, [&] { f.OnePiece(); });
  std::tie(c.bandsMs, c.bandsCpuMs) = MedianMs(reps, [&] { f.InBands(); });
  c.pieces = f.bands.LastPieces();
  std::tie(c.tilesMs, std::ignore) = MedianMs(reps, [&] { f.InBands(f.tiles); });
  c.tilePieces = f.tiles.LastPieces();
  return c;
}

uint64_t RenderInBandsOnce(int32_t layerWidth, int32_t layerHeight, int32_t blur) {
  BandFixture f(layerWidth, layerHeight, blur);
  f.host.serviceThreads = hostsim::HardwareThreads();
  f.InBands();
  // Widened before multiplying, so a large world cannot overflow 32 bits.
  return static_cast<uint64_t>(f.output->rowBytes) * static_cast<uint64_t>(f.output->height);
}
