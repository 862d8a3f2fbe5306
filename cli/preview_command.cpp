// shadowfx preview: the effect's panel in a browser. Loads the module once, renders on one
// thread of its own, serves the page until Ctrl-C.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/commands.h"
#include "effect/effect_setup.h"
#include "cli/interrupt.h"
#include "cli/memory_budget.h"
#include "cli/preview_memory.h"
#include "cli/quoted_name.h"
#include "png/in_memory.h"
#include "preview/renderer.h"
#include "preview/server.h"
#include "hostsim/worker_pool.h"

namespace shadowfx {
namespace {

int Error(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return kExitFailed;
}

}  // namespace

int RunPreview(const PreviewOptions& o) {
  // The system would pick an address of its own for none, and not every one.
  if (o.host.empty()) {
    std::fprintf(stderr, "shadowfx: --host: empty; give the address to listen on (0.0.0.0 for every one)\n");
    return kExitUsage;
  }
  RgbaImage layer;
  std::string cause;
  if (!ReadPng(o.layer, &layer, &cause)) return Error("shadowfx: " + QuotedName(o.layer) + ": " + cause);

  PreviewSite site;
  site.layerPath = o.layer;
  site.layerWidth = layer.width;
  site.layerHeight = layer.height;
  if (!o.background.empty()) {
    Rgb rgb{};
    if (ParseRgb(o.background, &rgb)) {
      site.backgroundColor = rgb;
    } else {
      RgbaImage image;
      if (!ReadPng(o.background, &image, &cause))
        return Error("shadowfx: " + QuotedName(o.background) + ": " + cause +
                     " (--background takes RRGGBB or a PNG file)");
      image.hasOffset = false;
      if (!EncodePng(image, &site.backgroundPng, &cause))
        return Error("shadowfx: " + QuotedName(o.background) + ": " + cause);
    }
  }

  std::string line;
  std::unique_ptr<hostsim::Module> module = LoadModule(o.modulePath, &line);
  if (!module) return Error(line);

  // Signals come to this thread alone, through sigwait below; a client that goes away
  // mid-response must not end the program.
  signal(SIGPIPE, SIG_IGN);
  interrupt::SignalsBlocked blocked;
  site.threads = hostsim::HardwareThreads();
  std::string source;
  const uint64_t limit = MemoryLimit(o.memoryLimit, &source);
  PreviewRenderer renderer(*module, std::move(layer), site.threads, {}, PreviewFrameAdmission(limit, source));
  if (!renderer.Start(&cause)) return Error("shadowfx: " + module->path() + ": " + cause);

  PreviewServer server(renderer, site);
  int port = 0;
  if (!server.Bind(o.host, o.port, &port, &cause)) {
    std::string stopCause;
    renderer.Stop(&stopCause);
    return Error("shadowfx: " + cause);
  }
  const bool ipv6 = o.host.find(':') != std::string::npos;
  std::printf("http://%s%s%s:%d/\n", ipv6 ? "[" : "", o.host.c_str(), ipv6 ? "]" : "", port);
  // Other machines then get what a page gets; other names would let a page of another site
  // in (DNS rebinding), so the user should know which ones work.
  if (server.EveryAddress())
    std::printf("Listening on every address: other machines can read the layer and start renders. "
                "Open the page under %s or one of this machine's addresses; other host names are refused\n",
                server.HostNamesServed().c_str());
  std::fflush(stdout);

  std::atomic<bool> served{true};
  std::atomic<bool> ended{false};
  std::thread serving([&] {
    served = server.Run();
    ended = true;
  });
  // A signal ignored at start (nohup) stays ignored.
  const sigset_t signals = interrupt::StopSignals();
  const timespec tick{0, 200 * 1000 * 1000};
  while (!ended && sigtimedwait(&signals, nullptr, &tick) < 0) {
  }
  // Waiting requests end first, so that the server's threads are free to finish.
  std::string endCause;
  const bool clean = renderer.Stop(&endCause);
  // A stop before the server ran would be lost, so it is repeated until the server ends.
  while (!ended) {
    server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  serving.join();
  if (!clean) return Error("shadowfx: " + module->path() + ": " + endCause);
  if (!served) return Error("shadowfx: the server stopped unexpectedly");
  return kExitOk;
}

}  // namespace shadowfx
