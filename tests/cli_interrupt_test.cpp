// A frame of the program's own (in this process, the module linked in) interrupted at a
// chosen moment: while its input is read, while the module renders, while the PNG is
// encoded. Each stop ends the frame as interrupted, the temporary file gone and no output
// made. Each moment runs in a process of its own, as the stop is process-wide.
#if defined(SHADOWFX_CLI_PATH)

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/interrupt.h"
#include "cli/memory_budget.h"
#include "cli/render_job.h"
#include "effect/effect_setup.h"
#include "hostsim/module.h"
#include "module/host/commands.h"
#include "png/png.h"

namespace {

namespace fs = std::filesystem;
using shadowfx::FrameOutcome;

struct Frame {
  fs::path folder;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Linked(FilterMain, PluginDataEntryFunction);
  hostsim::Host host;
  hostsim::Session session{host, *module};

  explicit Frame(fs::path where) : folder(std::move(where)) {
    host.poisonNewMemory = false;
    std::string cause;
    EXPECT_TRUE(shadowfx::StartEffect(session, &cause)) << cause;
  }

  // Renders layer.png into out.png on one thread, so that every run makes the same calls;
  // `each` sees every progress report in turn.
  FrameOutcome Render(const std::function<void(int call)>& each) {
    shadowfx::FrameJob job{(folder / "layer.png").string(), (folder / "out.png").string(), 0, session.DeclaredDefaults()};
    job.controls.blur = 20 << 16;
    shadowfx::JobSettings settings;
    settings.threads = 1;
    settings.composite = true;
    shadowfx::MemoryBudget budget(uint64_t(1) << 40, "test");
    shadowfx::FrameShape last;
    int calls = 0;
    return shadowfx::RenderFrameJob(session, job, settings, budget, [&](double) { each(calls++); }, &last);
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(CliInterrupt, AStopAtAnyMomentOfAFrameLeavesNoFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path folder = fs::path(testing::TempDir()) / ("shadowfx_interrupt_" + std::to_string(getpid()));
  fs::create_directories(folder);
  // Wide enough that the encoder works in several bands, so its progress comes more than once.
  shadowfx::RgbaImage layer;
  layer.width = 1200;
  layer.height = 700;
  for (int32_t i = 0; i < layer.width * layer.height; ++i)
    layer.pixels.insert(layer.pixels.end(), {uint8_t(i), uint8_t(i >> 3), 90, uint8_t((i % 1200) / 5)});
  {
    std::FILE* f = std::fopen((folder / "layer.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string cause;
    ASSERT_TRUE(shadowfx::WritePng(f, layer, &cause)) << cause;
    ASSERT_EQ(std::fclose(f), 0);
  }

  // A run without a stop shows which report comes when: reading first, then the module's
  // rendering (which the host logs), the encoding last.
  int firstRendering = -1, calls = 0;
  {
    Frame frame(folder);
    const FrameOutcome whole = frame.Render([&](int call) {
      if (firstRendering < 0 && !frame.host.progressLog.empty()) firstRendering = call;
      calls = call + 1;
    });
    ASSERT_EQ(whole.status, FrameOutcome::Status::Done) << whole.line;
    fs::remove(folder / "out.png");
  }
  ASSERT_GT(firstRendering, 0);
  ASSERT_GT(calls, firstRendering + 1);

  struct Moment {
    const char* name;
    int call;
    int signal;
  } moments[] = {
      {"reading", 0, SIGINT},
      {"rendering", firstRendering, SIGTERM},
      {"encoding", calls - 1, SIGHUP},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    EXPECT_EXIT(
        {
          shadowfx::interrupt::Install();
          Frame frame(folder);
          shadowfx::interrupt::Watch(&frame.host);
          const FrameOutcome stopped = frame.Render([&](int call) {
            if (call == m.call) raise(m.signal);
          });
          const bool clean = frame.Names() == std::vector<std::string>{"layer.png"};
          std::fprintf(stderr, "status %d, %s\n", int(stopped.status), clean ? "clean" : "files left");
          // This process made a folder of its own on its way here.
          fs::remove_all(folder);
          std::exit(stopped.status == FrameOutcome::Status::Interrupted && clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "status 2, clean");
  }
  fs::remove_all(folder);
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(CliInterrupt, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
