// Frames rendered at once on one loaded module, as a host rendering a clip on several
// threads does: one global data, and for every frame its own records and worlds. Each
// frame must come out as it does when rendered alone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "module/host/commands.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "tests/support/random_frame.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kFrames = 64;
constexpr int kThreads = 6;

using Frame = testhost::RandomFrame;

Frame RandomFrame(std::mt19937& rng) { return testhost::MakeRandomFrame(rng, 64); }

// Frame setup and render of one frame on host, whose records carry globalData.
ErrCode RenderOn(hostsim::Host& host, const hostsim::Module& module, HostHandle globalData, const Frame& f,
                 ref::Image* out) {
  host.in.globalData = globalData;
  host.out.globalData = globalData;
  hostsim::Session session(host, module);  // never set up, so it sets nothing down
  return testhost::RenderRandomFrame(session, f, out);
}

TEST(ParallelFrames, EachMatchesTheSameFrameRenderedAlone) {
  std::string error;
  const std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(SHADOWFX_MODULE_PATH, &error);
  ASSERT_NE(module, nullptr) << error;
  hostsim::Host host;
  hostsim::Session session(host, *module);
  ASSERT_EQ(session.GlobalSetup(), 0);
  ASSERT_EQ(session.ParamsSetup(), 0);
  const HostHandle globalData = host.in.globalData;

  std::mt19937 rng(12);
  std::vector<Frame> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(RandomFrame(rng));

  // The threads first, so that whatever the module sets up at its first render happens
  // with all of them racing for it.
  std::vector<ref::Image> together(kFrames);
  std::vector<ErrCode> codes(kFrames, -1);
  std::atomic<int> next{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      hostsim::Host own;  // this thread's records, worlds and handles
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = next.fetch_add(1); i < kFrames; i = next.fetch_add(1)) {
        codes[i] = RenderOn(own, *module, globalData, frames[i], &together[i]);
        if (!own.NothingLive()) codes[i] = -2;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(codes[i], 0);
    hostsim::Host alone;
    ref::Image single;
    ASSERT_EQ(RenderOn(alone, *module, globalData, frames[i], &single), 0);
    EXPECT_TRUE(testhost::SameImage(together[i], single));
  }
  host.Activate();
  EXPECT_EQ(session.GlobalSetdown(), 0);
  EXPECT_TRUE(host.NothingLive());
}

}  // namespace
