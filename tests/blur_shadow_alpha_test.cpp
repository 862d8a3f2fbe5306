/*
 * Checks BlurShadowAlpha, which blurs the alpha bytes of a host pixel world, through a simulated
 * host that counts handles and can refuse them. The fixture runs global setup first, because the
 * function looks for its global data in the input block, and global setdown last. The tests
 * compare pixels with the reference blur, measure the memory taken, and refuse each allocation in
 * turn to see the message, the flags, the release of buffers and the untouched world.
 */
#include "module/blur/blur_shadow_alpha.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "module/common/global_data.h"
#include "module/host/commands.h"
#include "hostsim/host.h"
#include "module/simd/simd_dispatch.h"
#include "tests/support/reference_blur.h"

namespace {

// NewHandle gives null for any non-zero fault code.
constexpr ErrCode kRefuse = kErrOutOfMemory;
const char kDefaultText[] = "Not enough memory to create blur for Pixmere Layer Effect.";

class BlurShadowAlphaTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FilterMain(CmdGlobalSetup, &host.in, &host.out, nullptr, nullptr, nullptr), 0);
    // Setup returns the global data in the output block, while later calls read it from the input
    // block, so it has to be carried over. The flags and message are then cleared so that a test
    // sees only what the blur sets.
    host.in.globalData = host.out.globalData;
    host.out.flags = 0;
    std::memset(host.out.message, 0, sizeof host.out.message);
  }
  void TearDown() override {
    // Null when setup failed. A test that clears the field must put it back, or the global data is
    // never set down.
    if (host.in.globalData != nullptr) {
      FilterMain(CmdGlobalSetdown, &host.in, &host.out, nullptr, nullptr, nullptr);
    }
    for (PixelWorld* w : worlds) host.FreeWorld(w);
  }

  // A world with random bytes everywhere, row padding included.
  PixelWorld* RandomWorld(int32_t w, int32_t h, int32_t rowBytes, uint32_t seed) {
    PixelWorld* world = host.MakeWorld(w, h, false, rowBytes);
    // Recorded at once, so TearDown frees the world even when a fatal assertion leaves the test
    // early.
    worlds.push_back(world);
    std::mt19937 rng(seed);
    auto* bytes = static_cast<uint8_t*>(world->data);
    // Uses the world's own stride, because some tests pass 0 as rowBytes and leave the choice to
    // the host.
    for (int32_t i = 0; i < world->rowBytes * h; ++i) bytes[i] = static_cast<uint8_t>(rng());
    return world;
  }

  static std::vector<uint8_t> Bytes(const PixelWorld* world) {
    const auto* b = static_cast<const uint8_t*>(world->data);
    return std::vector<uint8_t>(b, b + world->rowBytes * world->height);
  }

  ErrCode Blur(PixelWorld* world, Fixed blur, Fixed intensity) {
    return BlurShadowAlpha(&host.in, &host.out, blur, intensity, world);
  }

  hostsim::Host host;
  std::vector<PixelWorld*> worlds;
};

TEST_F(BlurShadowAlphaTest, BlursTheAlphaBytesOnly) {
  // On every instruction set the kernels can run on.
  for (const SimdLevel level : kAllSimdLevels) {
    if (!SimdLevelAvailable(level)) continue;
    // Must stay alive for the whole pass of the loop, since both the blur and its checks run under
    // it.
    ScopedSimdLevel forced(level);
    SCOPED_TRACE(SimdLevelName(level));
    // The sizes include one pixel, wide and tall worlds, and sides shorter than the radius, as in
    // 12x70 with blur 50. Some strides are padded and some are exactly 4 * w.
    struct Case {
      int32_t w, h, rowBytes;
      Fixed blur, intensity;
    } cases[] = {
        {1, 1, 4, 5 << 16, 0},           {9, 4, 40, 2 << 16, 100 << 16},
        {4, 9, 16, 3 << 16, 600 << 16},  {37, 23, 4 * 37 + 12, 5 << 16, 0},
        {23, 37, 4 * 23 + 4, (7 << 16) + 2, 250 << 16}, {12, 70, 48, 50 << 16, 0},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " row bytes " << c.rowBytes);
      PixelWorld* world = RandomWorld(c.w, c.h, c.rowBytes, seed++);
      const std::vector<uint8_t> before = Bytes(world);
      std::vector<uint8_t> alpha(static_cast<size_t>(c.w) * c.h);
      for (int32_t y = 0; y < c.h; ++y) {
        // Alpha is the first byte of each four-byte pixel.
        for (int32_t x = 0; x < c.w; ++x) alpha[y * c.w + x] = before[y * c.rowBytes + 4 * x];
      }
      const std::vector<uint8_t> want =
          ref::Blur(alpha, c.w, c.h, ref::BlurRadius(c.blur), ref::BlurGain(c.intensity));

      ASSERT_EQ(Blur(world, c.blur, c.intensity), 0);
      const std::vector<uint8_t> after = Bytes(world);
      for (int32_t i = 0; i < c.rowBytes * c.h; ++i) {
        const int32_t x = i % c.rowBytes, y = i / c.rowBytes;
        // The first condition keeps padding out: with w = 9 and a stride of 40, bytes 36 to 39 are
        // not pixels and must match the old contents.
        const bool isAlpha = x < 4 * c.w && x % 4 == 0;
        ASSERT_EQ(after[i], isAlpha ? want[y * c.w + x / 4] : before[i]) << "byte " << x << "," << y;
      }
      EXPECT_EQ(host.out.flags, 0u);
      EXPECT_EQ(host.LiveHandles(), 1);  // the global data only
    }
  }
}

TEST_F(BlurShadowAlphaTest, ColumnSumsAreSizedByTheLongerSide) {
  // Each case needs more than the one before, so the peak shows its three buffers.
  for (auto [w, h] : {std::pair{3, 40}, std::pair{50, 4}}) {
    PixelWorld* world = RandomWorld(w, h, 0, 7);
    ASSERT_EQ(Blur(world, 4 << 16, 0), 0);
    // Three bytes a pixel are one for the alpha copy and two for the 16-bit plane; the sums take 8
    // bytes per unit of the longer side. That is 360 + 320 = 680 for 3x40, then 600 + 400 = 1000
    // for 50x4, each on top of the global data.
    EXPECT_EQ(host.PeakHandleBytes(), sizeof(GlobalData) + 3u * w * h + 8u * std::max(w, h))
        << w << "x" << h;
  }
}

TEST_F(BlurShadowAlphaTest, RefusedBufferReportsAndLeavesTheWorld) {
  // Holds UTF-8 bytes and sequences that look like printf conversions; the text must arrive byte
  // for byte, not be used as a format.
  const std::string translated = "Plus de m\xC3\xA9moire : 100% %s %d %n";
  struct Case {
    int refused;  // which NewHandle of the three
    bool translate;
  } cases[] = {{1, false}, {2, false}, {3, false}, {1, true}, {2, true}, {3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "refused " << c.refused << " translated " << c.translate);
    if (c.translate) {
      host.translations[8] = translated;
    } else {
      host.translations.erase(8);
    }
    PixelWorld* world = RandomWorld(11, 6, 4 * 11 + 8, 40 + c.refused);
    const std::vector<uint8_t> before = Bytes(world);
    // A flag that is already set must survive beside the new one, while the old message must be
    // replaced.
    host.out.flags = 0x4;
    std::strcpy(host.out.message, "old");
    host.ClearFaults();
    // Reset after the world is made, so the call count below covers the blur alone.
    host.ResetCounts();
    host.FailNth(hostsim::Callback::NewHandle, c.refused, kRefuse);

    EXPECT_EQ(Blur(world, 3 << 16, 100 << 16), kErrOutOfMemory);
    EXPECT_EQ(host.out.flags, 0x4u | kOutFlagShowMessage);
    EXPECT_EQ(std::string(host.out.message), c.translate ? translated : kDefaultText);
    EXPECT_TRUE(host.OutGuardIntact());
    EXPECT_EQ(Bytes(world), before);
    EXPECT_EQ(host.Calls(hostsim::Callback::NewHandle), c.refused);  // none asked after
    // Buffers granted before the refusal have to be released: with the third refused, two must go
    // back.
    EXPECT_EQ(host.LiveHandles(), 1);
  }
  // Disarms the fault before TearDown calls the filter again.
  host.ClearFaults();
}

TEST_F(BlurShadowAlphaTest, LongTranslationIsCutToTheMessageBuffer) {
  host.translations[8] = std::string(400, 'x');
  host.FailNth(hostsim::Callback::NewHandle, 1, kRefuse);
  PixelWorld* world = RandomWorld(3, 3, 0, 3);
  const uint32_t flags2 = host.out.flags2;
  EXPECT_EQ(Blur(world, 2 << 16, 0), kErrOutOfMemory);
  // One byte of the buffer is kept for the terminator, so 400 characters are cut to kMessageBytes
  // - 1.
  EXPECT_EQ(std::string(host.out.message), std::string(kMessageBytes - 1, 'x'));
  EXPECT_EQ(host.out.flags2, flags2);
  EXPECT_TRUE(host.OutGuardIntact());
}

TEST_F(BlurShadowAlphaTest, WithoutGlobalDataTheDefaultTextIsShown) {
  HostHandle global = host.in.globalData;
  host.in.globalData = nullptr;
  host.FailNth(hostsim::Callback::NewHandle, 2, kRefuse);
  PixelWorld* world = RandomWorld(5, 5, 0, 9);
  EXPECT_EQ(Blur(world, 2 << 16, 0), kErrOutOfMemory);
  EXPECT_EQ(host.out.flags, kOutFlagShowMessage);
  EXPECT_EQ(std::string(host.out.message), kDefaultText);
  // The global data still exists although the input block no longer points to it, so it remains
  // the one live handle.
  EXPECT_EQ(host.LiveHandles(), 1);
  // Restored so that TearDown can set it down.
  host.in.globalData = global;
}

TEST_F(BlurShadowAlphaTest, EmptyWorldTakesNothing) {
  uint8_t untouched[64];
  std::memset(untouched, 0x5A, sizeof untouched);
  for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-1, 4}, std::pair{0, 0}}) {
    // Built on the stack and not by the host, so it must not go into worlds, which TearDown hands
    // back to the host.
    PixelWorld world{0, untouched, 16, w, h, {0, 0, w, h}};
    host.ResetCounts();
    EXPECT_EQ(Blur(&world, 5 << 16, 0), 0) << w << "x" << h;
    // An empty or negative size has to return before the first allocation.
    EXPECT_EQ(host.Calls(hostsim::Callback::NewHandle), 0);
  }
  for (uint8_t b : untouched) ASSERT_EQ(b, 0x5A);
  EXPECT_EQ(host.out.flags, 0u);
}

}  // namespace
