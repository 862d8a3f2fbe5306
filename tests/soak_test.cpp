// A thousand frames through one loaded module, as a host rendering a clip does: nothing of
// the host's may stay behind, memory must stay flat, and a frame must come out as it does
// when rendered alone.
#include <gtest/gtest.h>
#if defined(__linux__)
#include <malloc.h>
#include <unistd.h>
#define SHADOWFX_MEASURES_MEMORY 1
#endif

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "module/host/commands.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "tests/support/random_frame.h"
#include "tests/support/test_host.h"

#if defined(__SANITIZE_ADDRESS__)
#define SHADOWFX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHADOWFX_UNDER_ASAN 1
#endif
#endif

namespace {

constexpr int kFrames = 1000;
constexpr int kSampleEvery = 97;

using Frame = testhost::RandomFrame;

Frame RandomFrame(std::mt19937& rng) { return testhost::MakeRandomFrame(rng, 32); }

struct Usage {
  long resident;
  size_t heapInUse;
};

#if defined(SHADOWFX_MEASURES_MEMORY)
// Bytes the process has resident.
long ResidentBytes() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

Usage Measure() { return {ResidentBytes(), mallinfo2().uordblks}; }
#else
// Elsewhere the live handles and worlds stand alone.
Usage Measure() { return {-1, 0}; }
#endif

TEST(Soak, ThousandFramesThroughOneModuleStayFlatAndMatchSingleRenders) {
  std::string error;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(SHADOWFX_MODULE_PATH, &error);
  ASSERT_NE(module, nullptr) << error;

  hostsim::Host host;
  hostsim::Session session(host, *module);
  ASSERT_EQ(session.GlobalSetup(), 0);
  ASSERT_EQ(session.ParamsSetup(), 0);
  const int globalHandles = host.LiveHandles();

  std::mt19937 rng(2024);
  int sampled = 0;
  Usage atHundred{};
  for (int i = 1; i <= kFrames; ++i) {
    const Frame f = RandomFrame(rng);
    ref::Image out;
    ASSERT_EQ(session.Register(nullptr), 0) << "frame " << i;
    ASSERT_EQ(testhost::RenderRandomFrame(session, f, &out), 0) << "frame " << i;
    ASSERT_LE(out.width, 64);
    ASSERT_LE(out.height, 64);
    ASSERT_EQ(host.LiveHandles(), globalHandles) << "frame " << i;
    ASSERT_EQ(host.LiveWorlds(), 0) << "frame " << i;
    // The host's own logs would grow with the clip; only the module's use is measured.
    host.progressLog.clear();
    host.copyLog.clear();
    host.iterateLog.clear();
    host.newWorldLog.clear();
    host.releaseLog.clear();
    if (i % kSampleEvery == 0) {
      // The same frame on a host of its own, gone again before anything is measured.
      hostsim::Host fresh;
      hostsim::Session alone(fresh, *module);
      ASSERT_EQ(alone.GlobalSetup(), 0);
      ASSERT_EQ(alone.ParamsSetup(), 0);
      ref::Image single;
      ASSERT_EQ(testhost::RenderRandomFrame(alone, f, &single), 0);
      EXPECT_TRUE(testhost::SameImage(out, single)) << "frame " << i;
      ++sampled;
    }
    if (i == 100) atHundred = Measure();
  }
  const Usage atEnd = Measure();
  EXPECT_EQ(sampled, kFrames / kSampleEvery);

  ASSERT_EQ(session.GlobalSetdown(), 0);
  EXPECT_TRUE(host.NothingLive());
  EXPECT_EQ(host.LiveStringTables(), 0);

#if defined(SHADOWFX_UNDER_ASAN) || !defined(SHADOWFX_MEASURES_MEMORY)
  // The sanitizer holds freed blocks back and keeps its own heap; its leak check at exit
  // stands in for the measure. Without the process's own figures, likewise.
  (void)atHundred;
  (void)atEnd;
#else
  std::printf("after frame 100: %ld bytes resident, %zu on the heap; after %d: %ld, %zu\n", atHundred.resident,
              atHundred.heapInUse, kFrames, atEnd.resident, atEnd.heapInUse);
  // A frame's buffers are a few tens of kilobytes: keeping even a small one per frame
  // would pass these margins many times over.
  EXPECT_LE(atEnd.heapInUse, atHundred.heapInUse + 64 * 1024);
  EXPECT_LE(atEnd.resident, atHundred.resident + 2 * 1024 * 1024);
#endif
}

}  // namespace
