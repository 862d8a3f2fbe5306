// Every host call a command makes, made to fail in turn: the command must hand back the
// host's code (4 for a refused allocation), say what the user must read, and leave nothing
// of the host's behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "module/host/commands.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "tests/support/test_host.h"

namespace {

using hostsim::Callback;

constexpr const char* kSetupFailedText = "Pixmere Drop Shadow could not be initialized.";
constexpr const char* kBlurMemoryText = "Not enough memory to create blur for Pixmere Layer Effect.";

enum class Command { Register, GlobalSetup, ParamsSetup, FrameSetup, Render };

struct Scenario {
  const char* name;
  Command command;
  Fixed blur = 0;
  int32_t quality = 1;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

constexpr Callback kFailable[] = {
    Callback::NewHandle, Callback::NewWorld,          Callback::Fill,           Callback::Copy,
    Callback::Iterate,   Callback::Progress,          Callback::AddParam,       Callback::StringTableCreate,
    Callback::RegisterEffect, Callback::DisposeWorld,
};

const char* NameOf(Callback c) {
  static const char* const names[] = {"NewHandle", "NewWorld", "Fill", "Copy", "Iterate", "Progress",
                                      "AddParam", "StringTableCreate", "RegisterEffect", "DisposeWorld"};
  return names[static_cast<int>(c)];
}

// One host with the module linked in, brought to the point just before the command.
struct CommandRun {
  explicit CommandRun(const Scenario& s)
      : scenario(s), module(hostsim::Module::Linked(FilterMain, PluginDataEntryFunction)), session(host, *module) {
    if (s.command > Command::GlobalSetup) {
      EXPECT_EQ(session.GlobalSetup(), 0);
    }
    if (s.command > Command::ParamsSetup) {
      EXPECT_EQ(session.ParamsSetup(), 0);
    }
    controls.blur = s.blur;
    settings.quality = s.quality;
    if (s.command >= Command::FrameSetup) {
      // Small and lopsided, with partly transparent pixels, so every step has work to do.
      layer = host.MakeWorld(7, 5);
      std::mt19937 rng(3);
      testhost::WriteWorld(*layer, testhost::RandomImage(7, 5, false, rng));
    }
    if (s.command == Command::Render) {
      EXPECT_EQ(session.FrameSetup(layer, controls, settings, &frame), 0);
      output = host.MakeWorld(frame.width, frame.height, false, frame.width * 4 + 12);
    }
    host.ResetCounts();
    host.releaseLog.clear();
    host.out.flags = 0;
    std::memset(host.out.message, 0, sizeof host.out.message);
  }

  ErrCode Do() {
    switch (scenario.command) {
      case Command::Register:
        return session.Register(nullptr);
      case Command::GlobalSetup:
        return session.GlobalSetup();
      case Command::ParamsSetup:
        return session.ParamsSetup();
      case Command::FrameSetup: {
        hostsim::FrameSize size;
        return session.FrameSetup(layer, controls, settings, &size);
      }
      case Command::Render:
        return session.Render(layer, controls, settings, frame, output);
    }
    return -1;
  }

  std::string Message() const { return std::string(host.out.message, strnlen(host.out.message, kMessageBytes)); }

  Scenario scenario;
  hostsim::Host host;
  std::unique_ptr<hostsim::Module> module;
  hostsim::Session session;
  hostsim::Controls controls;
  hostsim::RenderSettings settings;
  hostsim::FrameSize frame;
  PixelWorld* layer = nullptr;
  PixelWorld* output = nullptr;
};

// What the user must be told when call c fails during the scenario's command.
struct Expected {
  ErrCode code;
  bool showMessage;
  const char* message;
};

Expected ExpectedFor(const Scenario& s, Callback c, ErrCode injected) {
  const bool refused = c == Callback::NewHandle;
  if (s.command == Command::GlobalSetup) return {refused ? kErrOutOfMemory : injected, true, kSetupFailedText};
  if (s.command == Command::Render && refused) return {kErrOutOfMemory, true, kBlurMemoryText};
  return {injected, false, ""};
}

class FailurePoints : public ::testing::TestWithParam<Scenario> {};

TEST_P(FailurePoints, EachCallFailingGivesItsCodeAndLeavesNothingBehind) {
  const Scenario& s = GetParam();

  std::vector<int> calls(static_cast<size_t>(Callback::Count));
  {
    CommandRun clean(s);
    ASSERT_EQ(clean.Do(), 0);
    for (Callback c : kFailable) calls[static_cast<size_t>(c)] = clean.host.Calls(c);
    EXPECT_EQ(clean.host.out.flags & kOutFlagShowMessage, 0u);
    EXPECT_EQ(clean.host.LiveWorlds(), 0);
    if (s.command == Command::Render) {
      // The shape of the render: a line of progress per row and column when it shifts, and
      // the blur's three buffers.
      const int lines = clean.frame.width + clean.frame.height;
      EXPECT_EQ(clean.host.Calls(Callback::Progress), s.quality == 1 ? lines : 0);
      EXPECT_EQ(clean.host.Calls(Callback::NewHandle), s.blur != 0 ? 3 : 0);
      EXPECT_EQ(clean.host.Calls(Callback::Fill), s.quality == 1 ? 3 : 1);
      EXPECT_EQ(clean.host.Calls(Callback::Iterate), 1);
      // The blur gives its buffers back in the order it took them; the global data's handle was first.
      using R = hostsim::Host::Resource;
      const std::vector<hostsim::Host::ReleaseCall> blurBuffers = {{R::Handle, 2}, {R::Handle, 3}, {R::Handle, 4}};
      EXPECT_EQ(clean.host.releaseLog, s.blur != 0 ? blurBuffers : std::vector<hostsim::Host::ReleaseCall>{});
    }
  }

  int points = 0;
  for (Callback c : kFailable) {
    for (int n = 1; n <= calls[static_cast<size_t>(c)]; ++n) {
      SCOPED_TRACE(std::string(NameOf(c)) + " call " + std::to_string(n));
      const ErrCode injected = c == Callback::Progress ? hostsim::kErrUserStop : 9000 + n;
      const Expected want = ExpectedFor(s, c, injected);

      CommandRun run(s);
      run.host.FailNth(c, n, injected);
      EXPECT_EQ(run.Do(), want.code);
      EXPECT_EQ((run.host.out.flags & kOutFlagShowMessage) != 0, want.showMessage);
      EXPECT_EQ(run.Message(), want.message);
      if (c == Callback::DisposeWorld) {
        // A host that refuses to take the scratch line back keeps it; it was offered once.
        EXPECT_EQ(run.host.Calls(Callback::DisposeWorld), run.host.Calls(Callback::NewWorld));
      } else {
        EXPECT_EQ(run.host.LiveWorlds(), 0);
      }
      if (run.output != nullptr) {
        EXPECT_TRUE(run.host.PaddingIntact(run.output));
      }
      // Whatever was made before the failure goes back in the order it was made.
      for (size_t i = 1; i < run.host.releaseLog.size(); ++i) {
        EXPECT_LT(run.host.releaseLog[i - 1].serial, run.host.releaseLog[i].serial);
      }

      if (s.command == Command::GlobalSetup) {
        EXPECT_EQ(run.host.out.globalData, nullptr);
        EXPECT_EQ(run.host.in.globalData, nullptr);
        EXPECT_EQ(run.host.LiveHandles(), 0);
        EXPECT_EQ(run.host.LiveStringTables(), 0);
      } else if (s.command != Command::Register) {
        EXPECT_EQ(run.host.LiveHandles(), 1);  // the global data alone
        EXPECT_EQ(run.session.GlobalSetdown(), 0);
        EXPECT_EQ(run.host.LiveHandles(), 0);
        EXPECT_EQ(run.host.LiveStringTables(), 0);
      }
      ++points;
    }
  }
  // Frame setup asks the host for nothing that can fail; every other command does.
  if (s.command == Command::FrameSetup) {
    EXPECT_EQ(points, 0);
  } else {
    EXPECT_GT(points, 0);
  }
  std::printf("failure points covered: %d (%s)\n", points, s.name);
  RecordProperty("failure_points", points);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FailurePoints,
    ::testing::Values(Scenario{"Registration", Command::Register}, Scenario{"GlobalSetup", Command::GlobalSetup},
                      Scenario{"ParamsSetup", Command::ParamsSetup},
                      Scenario{"FrameSetup", Command::FrameSetup, 5 << 16},
                      Scenario{"RenderShiftAndBlur", Command::Render, 2 << 16, 1},
                      Scenario{"RenderShiftOnly", Command::Render, 0, 1},
                      Scenario{"RenderBlurOnly", Command::Render, 2 << 16, 0},
                      Scenario{"RenderPlain", Command::Render, 0, 0}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Two failures in one render: the earlier one's code reaches the host, the scratch line
// is still given back.
TEST(FailurePoints, FirstCodeWinsOverTheScratchLinesRelease) {
  struct Case {
    Callback first;
    int n;
  } cases[] = {{Callback::Progress, 4}, {Callback::Fill, 2}, {Callback::Fill, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(NameOf(k.first));
    CommandRun run(Scenario{"shift", Command::Render, 0, 1});
    run.host.FailNth(k.first, k.n, 321);
    run.host.FailNth(Callback::DisposeWorld, 1, 654);
    EXPECT_EQ(run.Do(), 321);
    EXPECT_EQ(run.host.Calls(Callback::DisposeWorld), 1);
  }
  // Alone, the release's own code is the result.
  CommandRun run(Scenario{"shift", Command::Render, 0, 1});
  run.host.FailNth(Callback::DisposeWorld, 1, 654);
  EXPECT_EQ(run.Do(), 654);
  EXPECT_EQ(run.host.Calls(Callback::Iterate), 0);
}

}  // namespace
