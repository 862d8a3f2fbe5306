// Our host: its callbacks must behave as a real host's do, or every driver test built on
// it proves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/large_blocks.h"
#include "hostsim/module.h"
#include "hostsim/worker_pool.h"
#include "tests/support/pool_occupier.h"

#if defined(__linux__)
#include <sched.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>

#include <bit>
#endif

namespace {

using hostsim::Callback;
using hostsim::Host;
using hostsim::kErrBadParam;
using hostsim::kErrBadRect;
using hostsim::kErrUserStop;

// The tests call through the record that a module is handed, so the wiring of the callbacks is
// tested along with their work.
const UtilCallbacks& U(const Host& h) { return *h.in.utils; }

// Steps by rowBytes, not by width, and checks no range, so tests can reach padding on purpose. In
// a world 3 pixels wide with rows of 20 bytes, (3, 1, 7) is byte 20 + 12 + 7 = 39, the last of its
// two rows.
uint8_t* Byte(const PixelWorld* w, int x, int y, int channelByte = 0) {
  const int ps = WorldIsDeep(*w) ? 8 : 4;
  return static_cast<uint8_t*>(w->data) + y * w->rowBytes + x * ps + channelByte;
}

// Gives every pixel byte a distinct, position-derived value.
void Paint(PixelWorld* w, uint8_t seed) {
  const int ps = WorldIsDeep(*w) ? 8 : 4;
  // Stays within the width, so the padding keeps its marks and PaddingIntact still means something
  // after painting.
  for (int y = 0; y < w->height; ++y)
    for (int x = 0; x < w->width; ++x)
      for (int b = 0; b < ps; ++b) *Byte(w, x, y, b) = uint8_t(seed + 31 * y + 7 * x + b);
}

// Packs the rows without their padding, so worlds with different rowBytes can be compared. Byte b
// of pixel (x, y) ends up at (y * width + x) * ps + b.
std::vector<uint8_t> PixelBytes(const PixelWorld* w) {
  const int ps = WorldIsDeep(*w) ? 8 : 4;
  std::vector<uint8_t> v;
  for (int y = 0; y < w->height; ++y)
    v.insert(v.end(), Byte(w, 0, y), Byte(w, 0, y) + w->width * ps);
  return v;
}

// The string-table layout a module hands over, declared here as a module would.
struct TestEntry {
  const char* text;
  intptr_t a, b, c;
};
struct TestDescriptor {
  const char* name;
  // Counts the closing entry with the null text as well: three texts make a count of 4.
  intptr_t count;
  TestEntry* entries;
  intptr_t zero;
};

TEST(HostRecords, AreWiredAndTheNewestHostIsCurrent) {
  Host host;
  EXPECT_EQ(Host::Current(), &host);
  const InData& in = host.in;
  EXPECT_TRUE(in.AddParam && in.Progress && in.StringTableCreate && in.StringTableGet &&
              in.StringTableDispose && in.utils);
  const UtilCallbacks& u = *in.utils;
  EXPECT_TRUE(u.Copy && u.Fill && u.Iterate && u.NewWorld && u.DisposeWorld && u.NewHandle &&
              u.LockHandle && u.DisposeHandle && u.Cos && u.Sin && u.FormatText && u.CopyText);
  EXPECT_EQ(in.effectRef, reinterpret_cast<EffectRef>(&host));
  EXPECT_EQ(in.quality, 1);
  EXPECT_EQ(in.originX, 0);
  EXPECT_EQ(in.originY, 0);
  EXPECT_EQ(in.downsampleXNum, 1);
  EXPECT_EQ(in.downsampleXDen, 1u);
  EXPECT_EQ(in.downsampleYNum, 1);
  EXPECT_EQ(in.downsampleYDen, 1u);
  EXPECT_EQ(in.globalData, nullptr);
  // Compared as raw memory, so a field added to OutData later is covered without a new check.
  const OutData zero{};
  EXPECT_EQ(std::memcmp(&host.out, &zero, sizeof zero), 0);
  {
    Host other;
    EXPECT_EQ(Host::Current(), &other);
    host.Activate();
    EXPECT_EQ(Host::Current(), &host);
    other.Activate();
  }
  // The inner host was current when it was destroyed, and that leaves no current host: the older
  // one does not take over by itself.
  EXPECT_EQ(Host::Current(), nullptr);
}

// ---- Worlds

TEST(Worlds, MakeWorldLaysOutRowsAndMarksPadding) {
  Host host;
  PixelWorld* w = host.MakeWorld(3, 2, false, 20);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->rowBytes, 20);
  EXPECT_EQ(w->flags, 0);
  EXPECT_EQ(w->extent.right, 3);
  EXPECT_EQ(w->extent.bottom, 2);
  EXPECT_EQ(*Byte(w, 2, 1, 3), 0);                    // pixels start cleared
  EXPECT_EQ(*Byte(w, 3, 0), Host::kPaddingByte);      // first padding byte of row 0
  EXPECT_TRUE(host.PaddingIntact(w));
  *Byte(w, 3, 1, 7) = 0;                              // last padding byte of row 1
  EXPECT_FALSE(host.PaddingIntact(w));

  PixelWorld* deep = host.MakeWorld(3, 2, true);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->rowBytes, 24);
  EXPECT_TRUE(WorldIsDeep(*deep));
  *Byte(deep, 0, 2) = 1;  // one past the last row
  EXPECT_FALSE(host.PaddingIntact(deep));

  PixelWorld* empty = host.MakeWorld(0, 4);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(empty->data, nullptr);
  EXPECT_EQ(host.MakeWorld(4, 4, false, 15), nullptr);  // rows shorter than the pixels
  EXPECT_EQ(host.MakeWorld(-1, 4), nullptr);
  host.FreeWorld(w);
  host.FreeWorld(deep);
  host.FreeWorld(empty);
}

#if defined(__linux__)
// Resident memory of this process, in bytes.
uint64_t Resident() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long size = 0, resident = 0;
  const bool read = f != nullptr && std::fscanf(f, "%llu %llu", &size, &resident) == 2;
  if (f != nullptr) std::fclose(f);
  return read ? resident * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

// A large world's row padding touches every page of it, which the system must clear first:
// a world made for a render that is being stopped leaves them alone, so that the stop
// comes at once (a 16000x16000 layer's took over a second).
TEST(Worlds, AWorldMadeOnceAStopIsAskedLeavesItsPagesAlone) {
  Host host;
  host.serviceThreads = 4;
  constexpr int32_t kSide = 4096;  // 64 MB of pixels
  {
    PixelWorld* w = host.MakeWorld(kSide, kSide, false, kSide * 4 + 4, /*kept=*/false);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(host.PaddingIntact(w)) << "marked on several threads";
    host.FreeWorld(w);
  }
  host.RequestStop();
  const uint64_t before = Resident();
  PixelWorld* w = host.MakeWorld(kSide, kSide, false, kSide * 4 + 4, /*kept=*/false);
  ASSERT_NE(w, nullptr);
  EXPECT_LT(Resident() - before, uint64_t(8) << 20);
  host.FreeWorld(w);
}
#endif

TEST(Worlds, NewWorldIsCountedLoggedAndDisposedOnce) {
  Host host;
  PixelWorld a{}, b{};
  ASSERT_EQ(U(host).NewWorld(host.in.effectRef, 5, 2, 0, &a), 0);
  // A height of 0 is accepted and counts as a live world, which has to be disposed like another.
  // Its rowBytes still follow from the width: 3 * 8 = 24.
  ASSERT_EQ(U(host).NewWorld(host.in.effectRef, 3, 0, kWorldDeep, &b), 0);
  EXPECT_EQ(host.LiveWorlds(), 2);
  EXPECT_EQ(a.rowBytes, 20);
  EXPECT_FALSE(WorldIsDeep(a));
  EXPECT_EQ(b.rowBytes, 24);
  EXPECT_TRUE(WorldIsDeep(b));
  EXPECT_EQ(a.extent.right, 5);
  EXPECT_EQ(a.extent.bottom, 2);
  ASSERT_EQ(host.newWorldLog.size(), 2u);
  EXPECT_EQ(host.newWorldLog[1].width, 3);
  EXPECT_EQ(host.newWorldLog[1].height, 0);
  EXPECT_EQ(host.newWorldLog[1].flags, kWorldDeep);

  // The copy keeps the data pointer of the living world, whatever disposal does to a, so the
  // second call really names a block that is already gone.
  PixelWorld stale = a;
  EXPECT_EQ(U(host).DisposeWorld(host.in.effectRef, &a), 0);
  EXPECT_EQ(host.LiveWorlds(), 1);
  EXPECT_NE(U(host).DisposeWorld(host.in.effectRef, &stale), 0);  // twice
  // Worlds from MakeWorld belong to the host: they do not enter LiveWorlds, and they go back
  // through FreeWorld, not through the module's callback.
  PixelWorld* owned = host.MakeWorld(2, 2);
  EXPECT_NE(U(host).DisposeWorld(host.in.effectRef, owned), 0);  // not the module's
  EXPECT_EQ(host.LiveWorlds(), 1);
  EXPECT_EQ(U(host).NewWorld(host.in.effectRef, -1, 2, 0, &a), kErrBadParam);
  EXPECT_EQ(host.LiveWorlds(), 1);
  EXPECT_EQ(U(host).DisposeWorld(host.in.effectRef, &b), 0);
  EXPECT_TRUE(host.NothingLive());
  host.FreeWorld(owned);
}

// ---- Copy

// An asymmetric pair of padded worlds, so a swapped axis or a packed-row assumption shows.
struct CopyFixture {
  // Must stay the first member: members are initialized in the order of declaration, and both
  // worlds are made by this host.
  Host host;
  PixelWorld* src = host.MakeWorld(5, 3, false, 5 * 4 + 8);
  PixelWorld* dst = host.MakeWorld(4, 6, false, 4 * 4 + 12);
  // The destination stays unpainted, hence zero, so a byte written outside the target rectangle
  // shows as non-zero unless it happens to be zero itself.
  CopyFixture() { Paint(src, 1); }
  ErrCode Copy(Rect s, Rect d) { return U(host).Copy(host.in.effectRef, src, dst, &s, &d); }
};

TEST(Copy, MovesExactlyTheRectangleIntoPaddedRows) {
  CopyFixture f;
  // Rectangles are left, top, right, bottom, with right and bottom excluded. This one is 3 wide
  // and 2 high, and source pixel (1, 0) lands at (0, 3).
  ASSERT_EQ(f.Copy({1, 0, 4, 2}, {0, 3, 3, 5}), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x)
      for (int b = 0; b < 4; ++b) {
        const bool inside = x < 3 && y >= 3 && y < 5;
        const uint8_t want = inside ? *Byte(f.src, x + 1, y - 3, b) : 0;
        ASSERT_EQ(*Byte(f.dst, x, y, b), want) << x << "," << y << " byte " << b;
      }
  EXPECT_TRUE(f.host.PaddingIntact(f.dst));
  ASSERT_EQ(f.host.copyLog.size(), 1u);
  EXPECT_EQ(f.host.copyLog[0].src.left, 1);
  EXPECT_EQ(f.host.copyLog[0].dst.top, 3);
}

TEST(Copy, MatchesAPixelByPixelCopyOnRandomRectangles) {
  // The fixed seed makes a failing round repeat, so the round number in the message is enough to
  // find it again.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 200; ++round) {
    Host host;
    auto dim = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const bool deep = round % 3 == 0;
    const int ps = deep ? 8 : 4;
    const int sw = dim(1, 9), sh = dim(1, 9), dw = dim(1, 9), dh = dim(1, 9);
    // Adds 0 to 12 bytes of padding, chosen apart for source and destination, so a copy that uses
    // one row length for both would fail.
    PixelWorld* src = host.MakeWorld(sw, sh, deep, sw * ps + dim(0, 3) * 4);
    PixelWorld* dst = host.MakeWorld(dw, dh, deep, dw * ps + dim(0, 3) * 4);
    Paint(src, uint8_t(round));
    // A different seed than the source's, so that pixels left out of the copy and pixels copied
    // too many both stand out.
    Paint(dst, uint8_t(round + 100));
    // The size is drawn first, bounded by the smaller world, and the origins then from the room
    // left over. Both rectangles so fit, and no round is refused.
    const int w = dim(1, std::min(sw, dw)), h = dim(1, std::min(sh, dh));
    const int sx = dim(0, sw - w), sy = dim(0, sh - h);
    const Rect sr{sx, sy, sx + w, sy + h};
    const int dx = dim(0, dw - w), dy = dim(0, dh - h);
    const Rect dr{dx, dy, dx + w, dy + h};
    // The expected result starts from the destination as painted, so everything outside the
    // rectangle must keep its old value. It is packed, which is why its row step is dw pixels and
    // not rowBytes.
    std::vector<uint8_t> want = PixelBytes(dst);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int b = 0; b < ps; ++b)
          want[size_t(((dy + y) * dw + dx + x) * ps + b)] = *Byte(src, sr.left + x, sr.top + y, b);
    ASSERT_EQ(U(host).Copy(host.in.effectRef, src, dst, &sr, &dr), 0);
    ASSERT_EQ(PixelBytes(dst), want) << "round " << round;
    ASSERT_TRUE(host.PaddingIntact(dst));
  }
}

// Within one world the rectangles may overlap, as when the module moves pixels in place:
// every pixel must land as if the source had been read whole before anything was written.
TEST(Copy, WithinOneWorldOverlappingRectanglesMoveAsThroughACopy) {
  const struct {
    const char* name;
    Rect s, d;
  } cases[] = {
      {"down a row", {1, 0, 6, 4}, {1, 1, 6, 5}},
      {"up a row", {1, 1, 6, 5}, {1, 0, 6, 4}},
      {"down two, right one", {0, 0, 5, 3}, {1, 2, 6, 5}},
      {"up two, left one", {1, 2, 6, 5}, {0, 0, 5, 3}},
      {"right along the rows", {0, 1, 5, 4}, {2, 1, 7, 4}},
      {"left along the rows", {2, 1, 7, 4}, {0, 1, 5, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    PixelWorld* w = host.MakeWorld(7, 5, false, 7 * 4 + 8);
    Paint(w, 9);
    std::vector<uint8_t> want = PixelBytes(w);
    const std::vector<uint8_t> before = want;
    for (int y = 0; y < c.s.bottom - c.s.top; ++y)
      for (int x = 0; x < c.s.right - c.s.left; ++x)
        for (int b = 0; b < 4; ++b)
          want[size_t(((c.d.top + y) * 7 + c.d.left + x) * 4 + b)] =
              before[size_t(((c.s.top + y) * 7 + c.s.left + x) * 4 + b)];
    ASSERT_EQ(U(host).Copy(host.in.effectRef, w, w, &c.s, &c.d), 0);
    EXPECT_EQ(PixelBytes(w), want);
    EXPECT_TRUE(host.PaddingIntact(w));
  }
}

TEST(Copy, RefusesRectanglesOutsideOrOfUnequalSizeAndCopiesNothing) {
  // The source is 5 x 3 and the destination 4 x 6, so {3, 0, 6, 1} ends one pixel past the source.
  // Rectangles without area succeed even far outside, so emptiness has to be decided before the
  // bounds are checked.
  struct Case {
    Rect s, d;
    ErrCode code;
  } cases[] = {
      {{0, 0, 2, 2}, {0, 0, 2, 3}, kErrBadRect},    // unequal height
      {{0, 0, 3, 1}, {0, 0, 2, 1}, kErrBadRect},    // unequal width
      {{3, 0, 6, 1}, {0, 0, 3, 1}, kErrBadRect},    // past the source's right edge
      {{0, 1, 2, 4}, {0, 0, 2, 3}, kErrBadRect},    // past the source's bottom
      {{0, 0, 2, 2}, {-1, 0, 1, 2}, kErrBadRect},   // left of the destination
      {{0, 0, 2, 2}, {3, 0, 5, 2}, kErrBadRect},    // past the destination's right edge
      {{0, 0, 2, 2}, {0, 5, 2, 7}, kErrBadRect},    // past the destination's bottom
      {{0, 0, 0, 2}, {0, 0, 0, 2}, 0},              // empty
      {{4, 0, 2, 2}, {9, 9, 7, 11}, 0},             // inverted, far outside
      {{0, 3, 2, 1}, {0, -5, 2, -7}, 0},            // inverted vertically
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case, so the destination is known to be zero before the call.
    CopyFixture f;
    EXPECT_EQ(f.Copy(c.s, c.d), c.code) << c.s.left << "," << c.s.top << " -> " << c.d.left;
    EXPECT_EQ(PixelBytes(f.dst), std::vector<uint8_t>(4 * 6 * 4, 0));
    EXPECT_TRUE(f.host.PaddingIntact(f.dst));
  }
}

TEST(Copy, RefusesWorldsOfDifferentDepth) {
  Host host;
  PixelWorld* a = host.MakeWorld(2, 2);
  PixelWorld* b = host.MakeWorld(2, 2, true);
  // The rectangle fits both worlds, which leaves the depth as the one ground for refusal.
  const Rect r{0, 0, 2, 2};
  EXPECT_NE(U(host).Copy(host.in.effectRef, a, b, &r, &r), 0);
}

// ---- Fill

TEST(Fill, ZeroesEveryPixelButNoPadding) {
  Host host;
  for (bool deep : {false, true}) {
    // Five bytes of padding are no whole number of pixels, so a fill that rounds a row up to
    // pixels would hit them.
    PixelWorld* w = host.MakeWorld(3, 4, deep, deep ? 3 * 8 + 5 : 3 * 4 + 5);
    Paint(w, 9);
    // A null colour stands for zero in all channels and a null rectangle for the whole world.
    ASSERT_EQ(U(host).Fill(host.in.effectRef, nullptr, nullptr, w), 0);
    EXPECT_EQ(PixelBytes(w), std::vector<uint8_t>(size_t(3 * 4 * (deep ? 8 : 4)), 0));
    EXPECT_TRUE(host.PaddingIntact(w));
  }
}

TEST(Fill, PaintsOnlyTheRectangleInChannelOrder) {
  Host host;
  PixelWorld* w = host.MakeWorld(4, 3, false, 4 * 4 + 4);
  const Pixel8 c{10, 20, 30, 40};
  const Rect r{1, 0, 3, 2};
  ASSERT_EQ(U(host).Fill(host.in.effectRef, &c, &r, w), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool inside = x >= 1 && x < 3 && y < 2;
      // The colour is 10, 20, 30, 40 in alpha, red, green, blue order, so byte b must hold (b + 1)
      // * 10 and a swapped channel shows.
      for (int b = 0; b < 4; ++b)
        ASSERT_EQ(*Byte(w, x, y, b), inside ? (b + 1) * 10 : 0) << x << "," << y;
    }
  EXPECT_TRUE(host.PaddingIntact(w));
  // Reaches to 5 in a world 4 wide. The part that lies inside is not painted either: pixel (2, 2)
  // stays zero.
  const Rect outside{2, 2, 5, 3};
  EXPECT_EQ(U(host).Fill(host.in.effectRef, &c, &outside, w), kErrBadRect);
  EXPECT_EQ(*Byte(w, 2, 2), 0);

  PixelWorld* deep = host.MakeWorld(2, 1, true);
  // An 8-bit channel is widened by a factor of 257, which maps the full range exactly: 255 becomes
  // 65535, 1 becomes 257, and 0 stays 0.
  const Pixel8 white{255, 255, 0, 1};
  ASSERT_EQ(U(host).Fill(host.in.effectRef, &white, nullptr, deep), 0);
  const auto* p = static_cast<const Pixel16*>(deep->data);
  EXPECT_EQ(p[1].alpha, 65535);
  EXPECT_EQ(p[1].green, 0);
  EXPECT_EQ(p[1].blue, 257);
}

// ---- Iterate

struct Visits {
  const PixelWorld* dst;
  // Null when the destination is shaded in place; Visit then expects in and out to be the same
  // pixel.
  const PixelWorld* src;
  std::vector<std::pair<int, int>> order;
  bool pointersRight = true;
  // The number of the call that fails, counted from 1. The default is out of reach, so no call
  // fails.
  size_t failAt = SIZE_MAX;
};

ErrCode Visit(void* refcon, int32_t x, int32_t y, Pixel8* in, Pixel8* out) {
  auto* v = static_cast<Visits*>(refcon);
  const PixelWorld* from = v->src != nullptr ? v->src : v->dst;
  // Gathers over the whole run: one wrong pointer turns it false for good, and the test checks it
  // once at the end.
  v->pointersRight = v->pointersRight && out == reinterpret_cast<Pixel8*>(Byte(v->dst, x, y)) &&
                     in == reinterpret_cast<Pixel8*>(Byte(from, x, y));
  // Recorded before the failure is decided, so the failing call is part of the count: with failAt
  // 4 the order ends with 4 entries.
  v->order.push_back({x, y});
  out->red = uint8_t(x * 10 + y);
  return v->order.size() == v->failAt ? 77 : 0;
}

TEST(Iterate, VisitsEveryPixelOnceRowByRowInPlace) {
  Host host;
  PixelWorld* dst = host.MakeWorld(3, 2, false, 3 * 4 + 8);
  // First without a source, then with one of the same size. Both have padded rows, so pointers
  // that step by packed rows would be caught.
  for (PixelWorld* src : {static_cast<PixelWorld*>(nullptr), host.MakeWorld(3, 2, false, 20)}) {
    Visits v{dst, src, {}};
    ASSERT_EQ(U(host).Iterate(&host.in, 4, 10, src, nullptr, &v, Visit, dst), 0);
    const std::vector<std::pair<int, int>> want = {{0, 0}, {1, 0}, {2, 0},
                                                   {0, 1}, {1, 1}, {2, 1}};
    EXPECT_EQ(v.order, want);
    EXPECT_TRUE(v.pointersRight);
    // Byte 1 is red, where Visit stored x * 10 + y: 2 * 10 + 1 = 21.
    EXPECT_EQ(*Byte(dst, 2, 1, 1), 21);
    EXPECT_TRUE(host.PaddingIntact(dst));
  }
  ASSERT_EQ(host.iterateLog.size(), 2u);
  EXPECT_EQ(host.iterateLog[0].base, 4);
  EXPECT_EQ(host.iterateLog[0].total, 10);
}

TEST(Iterate, StopsAtThePixelFunctionsCode) {
  Host host;
  PixelWorld* dst = host.MakeWorld(3, 2);
  Visits v{dst, nullptr, {}};
  // The fourth pixel is the first of the second row, so stopping there shows that the code ends
  // the run within a row.
  v.failAt = 4;
  EXPECT_EQ(U(host).Iterate(&host.in, 0, 2, nullptr, nullptr, &v, Visit, dst), 77);
  EXPECT_EQ(v.order.size(), 4u);
}

TEST(Iterate, RefusesADeepWorld) {
  Host host;
  PixelWorld* dst = host.MakeWorld(3, 2, true);
  Visits v{dst, nullptr, {}};
  EXPECT_NE(U(host).Iterate(&host.in, 0, 2, nullptr, nullptr, &v, Visit, dst), 0);
  EXPECT_TRUE(v.order.empty());
}

// The user pointer has to be a vector of ProgressCall; both places that install this observer pass
// one.
void Observe(void* user, int32_t done, int32_t total) {
  static_cast<std::vector<hostsim::ProgressCall>*>(user)->push_back({done, total});
}

TEST(Iterate, ReportsEachRowAndHonoursAStopRequest) {
  Host host;
  std::vector<hostsim::ProgressCall> seen;
  host.progressObserver = Observe;
  host.progressUser = &seen;
  PixelWorld* dst = host.MakeWorld(2, 3);
  Visits v{dst, nullptr, {}};
  ASSERT_EQ(U(host).Iterate(&host.in, 10, 16, nullptr, nullptr, &v, Visit, dst), 0);
  ASSERT_EQ(seen.size(), 3u);
  // The span from 10 to 16 is shared out over three rows, so each adds 2: 12 after the first row
  // and 16 after the last.
  EXPECT_EQ(seen[0].done, 12);
  EXPECT_EQ(seen[2].done, 16);
  EXPECT_EQ(seen[2].total, 16);
  EXPECT_TRUE(host.progressLog.empty());  // Iterate is no Progress call

  host.StopAtProgress(1);  // counts Progress calls only
  // Cleared before each run, so that the count after the stop belongs to that run alone.
  v.order.clear();
  EXPECT_EQ(U(host).Iterate(&host.in, 0, 3, nullptr, nullptr, &v, Visit, dst), 0);
  host.RequestStop();
  v.order.clear();
  EXPECT_EQ(U(host).Iterate(&host.in, 0, 3, nullptr, nullptr, &v, Visit, dst), kErrUserStop);
  EXPECT_EQ(v.order.size(), 2u);  // the first row is finished
}

// ---- Large services on worker threads, large blocks reused

// What a sequence of services leaves behind on worlds large enough to be split over
// threads: pixels, Iterate's code, the rows it visited and its reports.
struct ServiceRun {
  std::vector<uint8_t> filled, copied, iterated;
  ErrCode failedCode = 0;
  std::vector<int> visitedRows;
  std::vector<hostsim::ProgressCall> reports;
};

// Mixes the source's channels with the position, so a row shaded from the wrong source row shows.
// It keeps no state, so threads can run it at the same time without a lock.
ErrCode Shade(void*, int32_t x, int32_t y, Pixel8* in, Pixel8* out) {
  *out = Pixel8{in->alpha, uint8_t(x * 3 + y), uint8_t(y), in->blue};
  return 0;
}

struct FailingRow {
  int32_t row;
  hostsim::PieceMutex mutex;  // a plain mutex where the runtime has threads
  // Written from several threads during Iterate, under the mutex; read without it once Iterate has
  // returned.
  std::vector<int> rows;
};

ErrCode FailAtRow(void* refcon, int32_t x, int32_t y, Pixel8*, Pixel8*) {
  auto* f = static_cast<FailingRow*>(refcon);
  // One entry for each row begun, made at its first pixel. The failure comes at x = 5, so the
  // failing row is listed too.
  if (x == 0) {
    hostsim::PieceLock lock(f->mutex);
    f->rows.push_back(y);
  }
  return y == f->row && x == 5 ? 77 : 0;
}

ServiceRun RunServices(int threads) {
  Host host;
  host.serviceThreads = threads;
  ServiceRun run;
  // Set before Fill and Copy as well, which report nothing: the 500 reports expected later are
  // those of the first Iterate, one for each row.
  host.progressObserver = Observe;
  host.progressUser = &run.reports;
  // 700 x 500 x 4 bytes: past the size below which a service stays on one thread.
  PixelWorld* a = host.MakeWorld(700, 500, false, 700 * 4 + 12);
  PixelWorld* b = host.MakeWorld(700, 500);
  Paint(a, 3);
  const Pixel8 color{200, 1, 2, 3};
  // Leaves a border on all four sides, so a piece that starts or ends at the wrong row changes
  // pixels that should have stayed.
  const Rect band{13, 7, 690, 493};
  EXPECT_EQ(U(host).Fill(host.in.effectRef, &color, &band, a), 0);
  run.filled = PixelBytes(a);
  const Rect from{0, 0, 650, 480}, to{40, 17, 690, 497};
  EXPECT_EQ(U(host).Copy(host.in.effectRef, a, b, &from, &to), 0);
  run.copied = PixelBytes(b);
  EXPECT_EQ(U(host).Iterate(&host.in, 100, 600, a, nullptr, nullptr, Shade, b), 0);
  run.iterated = PixelBytes(b);
  EXPECT_TRUE(host.PaddingIntact(a));
  FailingRow failing{321, {}, {}};
  // Taken off before the failing run, whose reports would otherwise be appended to those of the
  // complete one.
  host.progressObserver = nullptr;
  run.failedCode = U(host).Iterate(&host.in, 0, 500, nullptr, nullptr, &failing, FailAtRow, b);
  // Threads reach their rows in any order; sorting makes the list comparable, whatever the number
  // of threads.
  std::sort(failing.rows.begin(), failing.rows.end());
  run.visitedRows = failing.rows;
  return run;
}

TEST(Services, GiveTheSameResultsOnAnyNumberOfThreads) {
  const ServiceRun one = RunServices(1);
  EXPECT_EQ(one.failedCode, 77);
  ASSERT_EQ(one.visitedRows.size(), 322u);  // rows 0 to 321, in order
  ASSERT_EQ(one.reports.size(), 500u);
  EXPECT_EQ(one.reports.back().done, 600);
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const ServiceRun many = RunServices(threads);
    EXPECT_EQ(many.filled, one.filled);
    EXPECT_EQ(many.copied, one.copied);
    EXPECT_EQ(many.iterated, one.iterated);
    EXPECT_EQ(many.failedCode, 77);
    // Rows past the failing one may have run on other threads; none before it is skipped.
    ASSERT_GE(many.visitedRows.size(), 322u);
    // In the sorted list, entry y equal to y for rows 0 to 321 means that none of them is missing.
    // The size was asserted first, so the index stays in range.
    for (int y = 0; y <= 321; ++y) EXPECT_EQ(many.visitedRows[size_t(y)], y);
    // The reports climb, whatever order the rows finished in, to the same end.
    ASSERT_EQ(many.reports.size(), one.reports.size());
    // Equal neighbours are allowed; a report that falls back is not.
    for (size_t i = 1; i < many.reports.size(); ++i)
      EXPECT_LE(many.reports[i - 1].done, many.reports[i].done);
    EXPECT_EQ(many.reports.back().done, 600);
  }
}

TEST(Worlds, AReusedBlockStartsAsAFreshOne) {
  Host host;
  // 0 asks for the default row length; the other value adds 8 bytes of padding, which must be
  // marked anew.
  for (int32_t rowBytes : {0, 900 * 4 + 8}) {
    SCOPED_TRACE(rowBytes);
    PixelWorld* w = host.MakeWorld(900, 700, false, rowBytes);
    // Overwrites the row padding along with the pixels, so clearing the pixels alone would not
    // make the block look new.
    std::memset(w->data, 0x5C, size_t(w->rowBytes) * 700);
    host.FreeWorld(w);
    // The same size again: the block just freed, which must look new.
    w = host.MakeWorld(900, 700, false, rowBytes);
    const std::vector<uint8_t> pixels = PixelBytes(w);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), std::ptrdiff_t(pixels.size()));
    EXPECT_TRUE(host.PaddingIntact(w));
    host.FreeWorld(w);
  }
}

// ---- Progress and stopping

TEST(Progress, LogsEveryCallAndStopsAtTheChosenOne) {
  Host host;
  auto progress = [&](int done) { return host.in.Progress(host.in.effectRef, done, 9); };
  EXPECT_EQ(progress(0), 0);
  // Counted from here, not from the start: progress(1) is the first call and progress(2) the
  // second, which gets 42. The stop is then used up, so progress(3) returns 0.
  host.StopAtProgress(2, 42);
  EXPECT_EQ(progress(1), 0);
  EXPECT_EQ(progress(2), 42);
  EXPECT_EQ(progress(3), 0);
  // The call that was stopped is logged like the others, so the log holds 0, 1, 2 and 3.
  ASSERT_EQ(host.progressLog.size(), 4u);
  EXPECT_EQ(host.progressLog[2].done, 2);
  EXPECT_EQ(host.progressLog[2].total, 9);

  host.RequestStop();
  EXPECT_TRUE(host.StopRequested());
  EXPECT_EQ(progress(4), kErrUserStop);
  EXPECT_EQ(progress(5), kErrUserStop);  // stays until withdrawn
  host.ClearFaults();
  EXPECT_EQ(progress(6), 0);
  host.RequestStop();
  // Setting the stop to 0 withdraws a pending request as well, as ClearFaults did above.
  host.StopAtProgress(0);
  EXPECT_EQ(progress(7), 0);
  EXPECT_EQ(host.Calls(Callback::Progress), 8);
}

// ---- Fault injection

TEST(Faults, FailTheNthCallCountedFromArming) {
  Host host;
  // Tells whether the handle was made and gives it back at once. When the fault fires, null is
  // passed on for disposal, which the host accepts.
  auto handleOk = [&] {
    HostHandle h = U(host).NewHandle(8);
    U(host).DisposeHandle(h);
    return h != nullptr;
  };
  EXPECT_TRUE(handleOk());
  // The call made before arming does not count, so the second from here fails, the third in all.
  host.FailNth(Callback::NewHandle, 2, 4);
  // Each callback has its own count: this fault waits through the NewHandle calls and hits the
  // first Fill.
  host.FailNth(Callback::Fill, 1, 9);
  EXPECT_TRUE(handleOk());
  EXPECT_FALSE(handleOk());
  EXPECT_TRUE(handleOk());  // a fault fires once
  PixelWorld* w = host.MakeWorld(1, 1);
  const Pixel8 c{1, 1, 1, 1};
  EXPECT_EQ(U(host).Fill(host.in.effectRef, &c, nullptr, w), 9);
  EXPECT_EQ(*Byte(w, 0, 0), 0);
  // The failed call is counted with the three that worked.
  EXPECT_EQ(host.Calls(Callback::NewHandle), 4);
  host.ResetCounts();
  EXPECT_EQ(host.Calls(Callback::NewHandle), 0);
  host.FailNth(Callback::NewHandle, 1, 0);  // the code does not matter to NewHandle
  EXPECT_FALSE(handleOk());
  host.FailNth(Callback::NewHandle, 1, 4);
  host.ClearFaults();
  EXPECT_TRUE(handleOk());
}

TEST(Faults, AFailedCallDoesNoWork) {
  Host host;
  EffectRef ref = host.in.effectRef;
  PixelWorld* a = host.MakeWorld(2, 2);
  PixelWorld* b = host.MakeWorld(2, 2);
  Paint(a, 3);
  PixelWorld scratch{};
  // The one live world during all cases. A failed NewWorld must leave the count at 1, and so must
  // a failed DisposeWorld.
  ASSERT_EQ(U(host).NewWorld(ref, 2, 2, 0, &scratch), 0);
  const Rect r{0, 0, 2, 2};
  TestEntry entries[] = {{"K=v", 0, 0, 0}, {nullptr, -1, -1, 0}};
  TestDescriptor descriptor{"T", 2, entries, 0};
  ParamDef def{};
  Visits v{b, nullptr, {}};

  struct Case {
    Callback c;
    std::function<ErrCode()> call;
    // Asked right after the failed call; true when the state that the call would have changed is
    // as it was.
    std::function<bool()> untouched;
  } cases[] = {
      {Callback::Copy, [&] { return U(host).Copy(ref, a, b, &r, &r); },
       [&] { return *Byte(b, 1, 1) == 0; }},
      {Callback::Iterate, [&] { return U(host).Iterate(&host.in, 0, 1, nullptr, nullptr, &v, Visit, b); },
       [&] { return v.order.empty(); }},
      {Callback::NewWorld, [&] { PixelWorld w{}; return U(host).NewWorld(ref, 2, 2, 0, &w); },
       [&] { return host.LiveWorlds() == 1; }},
      {Callback::DisposeWorld, [&] { return U(host).DisposeWorld(ref, &scratch); },
       [&] { return host.LiveWorlds() == 1 && scratch.data != nullptr; }},
      {Callback::AddParam, [&] { return host.in.AddParam(ref, -1, &def); },
       [&] { return host.params.empty(); }},
      {Callback::StringTableCreate,
       [&] { void* slot = &descriptor; return host.in.StringTableCreate(&slot, 0x1020); },
       [&] { return host.LiveStringTables() == 0; }},
  };
  for (const Case& c : cases) {
    // Armed just before the call, so the first call of this callback is the one under test,
    // whatever ran earlier.
    host.FailNth(c.c, 1, 55);
    EXPECT_EQ(c.call(), 55) << int(c.c);
    EXPECT_TRUE(c.untouched()) << int(c.c);
  }
  // The failed disposal left the world valid, so it can still be given back.
  EXPECT_EQ(U(host).DisposeWorld(ref, &scratch), 0);
}

// ---- Handles

TEST(Handles, AreCountedWithTheirPeakAndToleratesStrayDisposal) {
  Host host;
  HostHandle a = U(host).NewHandle(100);
  HostHandle b = U(host).NewHandle(50);
  ASSERT_TRUE(a && b);
  auto* mem = static_cast<uint8_t*>(U(host).LockHandle(a));
  ASSERT_EQ(mem, *a);
  std::memset(mem, 1, 100);
  EXPECT_EQ(host.LiveHandles(), 2);
  // A handle the host never made is refused, not followed.
  void* notOurs = mem;
  EXPECT_EQ(U(host).LockHandle(&notOurs), nullptr);
  U(host).DisposeHandle(a);
  EXPECT_EQ(U(host).LockHandle(a), nullptr);  // disposed
  // Before any new handle, which may get the freed slot back from the heap.
  U(host).DisposeHandle(a);  // already gone
  HostHandle c = U(host).NewHandle(20);
  HostHandle zero = U(host).NewHandle(0);
  ASSERT_TRUE(c && zero);
  EXPECT_EQ(host.PeakHandleBytes(), 150u);
  U(host).DisposeHandle(nullptr);
  void* stray = nullptr;
  U(host).DisposeHandle(&stray);
  EXPECT_EQ(host.LiveHandles(), 3);
  U(host).DisposeHandle(zero);
  U(host).DisposeHandle(c);
  U(host).DisposeHandle(b);
  EXPECT_TRUE(host.NothingLive());
  // Each handle given back once, named by the order it was made in.
  using R = Host::Resource;
  const std::vector<Host::ReleaseCall> released = {{R::Handle, 1}, {R::Handle, 4}, {R::Handle, 3}, {R::Handle, 2}};
  EXPECT_EQ(host.releaseLog, released);
  U(host).NewHandle(10);  // left for ~Host to free
}

// ---- Parameters

TEST(Params, KeepCopiesAppendedAtMinusOneWithTerminatedNames) {
  Host host;
  ParamDef def{};
  def.type = kParamAngle;
  std::strcpy(def.name, "Angle");
  def.u.angle.value = 7;
  ASSERT_EQ(host.in.AddParam(host.in.effectRef, -1, &def), 0);
  def.u.angle.value = 8;  // the host's copy is its own
  ParamDef unterminated = def;
  // Fills the whole field, so there is no terminator within it and the name could not be read as a
  // string.
  std::memset(unterminated.name, 'n', sizeof unterminated.name);
  struct Refused {
    // Index 1 equals the number of parameters held at that point, yet it is refused too: appending
    // is asked for with -1.
    int32_t index;
    const ParamDef* def;
  } refused[] = {{0, &def}, {1, &def}, {-2, &def}, {-1, &unterminated}, {-1, nullptr}};
  for (const Refused& r : refused) EXPECT_EQ(host.in.AddParam(host.in.effectRef, r.index, r.def), kErrBadParam);
  ASSERT_EQ(host.params.size(), 1u);
  EXPECT_STREQ(host.params[0].name, "Angle");
  EXPECT_EQ(host.params[0].u.angle.value, 7);
}

// ---- Texts

// As a plain host has them: the whole text, however long; the module keeps to its buffers.
TEST(Texts, FormatAndCopyWriteTheWholeText) {
  Host host;
  char buf[64];
  // %ld reads a long, so the arguments need the L suffix: a variadic call does not convert an int.
  ASSERT_EQ(U(host).FormatText(buf, "v%ld.%ld 100%%", 12L, 34L), 0);
  EXPECT_STREQ(buf, "v12.34 100%");
  // CopyText treats its text as data: the conversion and the doubled percent sign arrive
  // unchanged.
  ASSERT_EQ(U(host).CopyText(buf, "v%ld 100%%"), 0);
  EXPECT_STREQ(buf, "v%ld 100%%");
  const std::string wide(60, 'w');
  ASSERT_EQ(U(host).CopyText(buf, wide.c_str()), 0);
  EXPECT_EQ(std::string(buf), wide);
  EXPECT_EQ(U(host).CopyText(buf, nullptr), kErrBadParam);
  EXPECT_EQ(U(host).FormatText(nullptr, "abc"), kErrBadParam);
}

TEST(Texts, ShowTextResolvesTheMarkup) {
  // The year comes from the second argument, the characters arrive as UTF-8, and an unknown name
  // such as #{x} stays as written.
  EXPECT_EQ(Host::ShowText("A#{cr}B#{copy} {{*CopyYear*}} Pixmere#{rsquo}s #{x}", 2026),
            "A\nB\xC2\xA9 2026 Pixmere\xE2\x80\x99s #{x}");
  // The first mark is not closed before the next begins, so it stays as text, and the search goes
  // on inside it and finds the second.
  EXPECT_EQ(Host::ShowText("#{cr#{cr}", 1), "#{cr\n");
}

// ---- String tables

TEST(StringTables, AnswerDefaultsTranslationsAndNothingOutOfRange) {
  Host host;
  TestEntry entries[] = {{"$$$/K/0=zero", 0, 0, 0},
                         {"$$$/K/1=a=b", 0, 0, 0},
                         {"$$$/K/2=", 0, 0, 0},
                         {nullptr, -1, -1, 0}};
  TestDescriptor d{"FX", 4, entries, 0};
  // The slot works both ways: it brings the descriptor's address in and takes the table's out. A
  // refused create leaves the descriptor's address there.
  void* slot = &d;
  // Keyed texts with defaults are the one kind of table a host makes.
  for (const int32_t flags : {0, 0x1000, 0x20, 0x1021}) {
    EXPECT_EQ(host.in.StringTableCreate(&slot, flags), kErrBadParam) << flags;
    EXPECT_EQ(slot, &d);
  }
  ASSERT_EQ(host.in.StringTableCreate(&slot, 0x1020), 0);
  EXPECT_EQ(host.lastDescriptor, &d);
  ASSERT_NE(slot, &d);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(host.LiveStringTables(), 1);
  auto get = [&](int32_t i) { return std::string(host.in.StringTableGet(slot, i, 0, 0)); };
  EXPECT_EQ(get(0), "zero");
  EXPECT_EQ(get(1), "a=b");  // cut at the first '=' only
  EXPECT_EQ(get(2), "");
  // Index 3 is the closing entry with the null text; it answers with an empty string, as an index
  // outside the table does.
  EXPECT_EQ(get(3), "");
  EXPECT_EQ(get(-1), "");
  // Looked up when a text is asked for, so a translation set after the table was made still
  // counts. It goes before the default and can answer an index beyond the table, such as 7.
  host.translations[1] = "Farbe";
  host.translations[7] = "sieben";
  EXPECT_EQ(get(1), "Farbe");
  EXPECT_EQ(get(7), "sieben");

  // Disposal sets the slot to null, so the old value is kept to show that a table already gone
  // answers with an empty text.
  void* table = slot;
  ASSERT_EQ(host.in.StringTableDispose(&slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(host.LiveStringTables(), 0);
  ASSERT_EQ(host.releaseLog.size(), 1u);
  EXPECT_EQ(host.releaseLog[0].what, Host::Resource::StringTable);
  EXPECT_STREQ(host.in.StringTableGet(table, 0, 0, 0), "");
  void* descriptorSlot = &d;  // what a failed create leaves in the slot
  EXPECT_NE(host.in.StringTableDispose(&descriptorSlot), 0);
}

// ---- Trigonometry

TEST(Trigonometry, IsTheStandardOneUnlessReplaced) {
  Host host;
  EXPECT_EQ(U(host).Cos(0.7), std::cos(0.7));
  EXPECT_EQ(U(host).Sin(0.7), std::sin(0.7));
  // 2.0 is no possible cosine, so it can only come from the replacement.
  host.cosFn = [](double) { return 2.0; };
  host.sinFn = [](double r) { return -r; };
  EXPECT_EQ(U(host).Cos(0.7), 2.0);
  EXPECT_EQ(U(host).Sin(0.7), -0.7);
}

// ---- Loading and driving the built module

TEST(Module, LoadsTheBuiltModuleAndRunsItsLifetime) {
  std::string error;
  auto module = hostsim::Module::Load(SHADOWFX_MODULE_PATH, &error);
  ASSERT_NE(module, nullptr) << error;
  Host host;
  {
    // Ends with the block, before the host is asked what is still live, and before the host and
    // the module it was built on.
    hostsim::Session session(host, *module);
    std::vector<hostsim::Registration> regs;
    ASSERT_EQ(session.Register(&regs), 0);
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].entryPoint, "FilterMain");
    EXPECT_EQ(regs[0].number1, 13);
    EXPECT_EQ(regs[0].number2, 23);

    // The code travels from the host through the module and back out of Register, so a module that
    // drops it would fail here.
    host.FailNth(Callback::RegisterEffect, 1, 5);
    EXPECT_EQ(session.Register(nullptr), 5);

    ASSERT_EQ(session.GlobalSetup(), 0);
    EXPECT_NE(host.in.globalData, nullptr);
    // What the module put into its output record must be in the input record for the following
    // calls, since its later commands find their data there.
    EXPECT_EQ(host.in.globalData, host.out.globalData);
    ASSERT_EQ(session.ParamsSetup(), 0);
    EXPECT_EQ(host.params.size(), 5u);
    const hostsim::Controls d = session.DeclaredDefaults();
    EXPECT_EQ(d.color.alpha, 255);
    // The values carry 16 fraction bits, so 120 is stored as 120 * 65536 = 7864320.
    EXPECT_EQ(d.angle, 120 << 16);
    EXPECT_EQ(d.distance, 5 << 16);
    EXPECT_EQ(d.blur, 5 << 16);
    EXPECT_EQ(d.intensity, 0);
    ASSERT_EQ(session.GlobalSetdown(), 0);
    EXPECT_EQ(host.in.globalData, nullptr);
  }
  EXPECT_TRUE(host.NothingLive());
  EXPECT_EQ(host.LiveStringTables(), 0);
}

TEST(Module, ExplainsAMissingFileAndAMissingEntryPoint) {
  std::string error;
  EXPECT_EQ(hostsim::Module::Load("/nonexistent/x.so", &error), nullptr);
  EXPECT_EQ(error.rfind("/nonexistent/x.so: cannot load module: ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
#if defined(_WIN32)
  const std::string other = "kernel32.dll";
#else
  const std::string other = "libm.so.6";
#endif
  EXPECT_EQ(hostsim::Module::Load(other, &error), nullptr);
  EXPECT_EQ(error, other + ": no entry point FilterMain");
}

#if defined(HOSTSIM_THREADS)
// A thread lent to the pool while it waits runs pieces of the jobs that queue for help, but
// never a long piece (a frame of a batch, which it would then run inside its own wait).
TEST(WorkerPool, AWaitingThreadHelpsWithShortPiecesOnly) {
  const int threads = hostsim::HardwareThreads();
  if (threads < 2) GTEST_SKIP() << "one core";
  // Every thread of the pool held by a job of long pieces, until the test ends.
  std::mutex mutex;
  shadowfx_test::PoolOccupier occupier(threads);
  std::atomic<bool> done{false};
  std::atomic<std::thread::id> lender{};
  std::thread waiting([&] {
    lender.store(std::this_thread::get_id());
    hostsim::HelpUntil([&] { return done.load(); }, 2);
  });
  while (lender.load() == std::thread::id()) std::this_thread::yield();
  for (const bool longPieces : {true, false}) {
    SCOPED_TRACE(longPieces ? "long pieces" : "short pieces");
    std::set<std::thread::id> ran;
    std::atomic<int> started{0};
    hostsim::RunPieces(
        2, 2,
        [&](int64_t) {
          started.fetch_add(1);
          // The first piece waits a while for the second to start on another thread.
          for (int i = 0; i < 100 && started.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          std::lock_guard<std::mutex> lock(mutex);
          ran.insert(std::this_thread::get_id());
        },
        longPieces);
    EXPECT_EQ(ran.count(lender.load()), longPieces ? 0u : 1u);
  }
  done.store(true);
  waiting.join();
}
#endif

// The pool takes as many threads as the processors this process may run on (taskset, a
// container's cpuset, Windows' affinity mask), not the machine's.
TEST(WorkerPool, CountsTheProcessorsTheProcessMayRunOn) {
#if defined(__linux__)
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(hostsim::HardwareThreads(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(hostsim::HardwareThreads(), CPU_COUNT(&before));
#elif defined(_WIN32)
  DWORD_PTR before = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &before, &system));
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), before & ~(before - 1)));
  EXPECT_EQ(hostsim::HardwareThreads(), 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), before));
  EXPECT_EQ(hostsim::HardwareThreads(), std::popcount(static_cast<unsigned long long>(before)));
#else
  GTEST_SKIP() << "no affinity to set here";
#endif
}

#if defined(HOSTSIM_THREADS)
// Threads of a host that render at once (melt's, an instance of the filter each, no more of
// them than cores), every one cutting its work over all the cores: together they never run
// more pieces at a time than there are cores, and a single one still spreads its work.
TEST(WorkerPool, ThreadsRenderingAtOnceShareTheCoresAndNeverRunMore) {
  const int cores = hostsim::HardwareThreads();
  if (cores < 2) GTEST_SKIP() << "one core";
  for (const int callers : {1, std::max(2, cores / 4), cores}) {
    SCOPED_TRACE(std::to_string(callers) + " threads");
    std::atomic<int> running{0}, most{0}, ready{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
      threads.emplace_back([&] {
        const hostsim::CoreClaim claim;
        ready.fetch_add(1);
        while (ready.load() < callers) std::this_thread::yield();
        for (int job = 0; job < 4; ++job)
          hostsim::RunPieces(2 * cores, cores, [&](int64_t) {
            const int now = running.fetch_add(1) + 1;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            running.fetch_sub(1);
          });
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_LE(most.load(), cores);
    if (callers == 1) {
      EXPECT_GT(most.load(), 1);
    }
  }
}
#endif

#if defined(__linux__)
// A large world whose memory comes back from the thread's keeping (and one never kept)
// starts at zero again, its padding marked, whatever threads clear it, and whether or not
// the host poisons new memory (the program's own worlds are not poisoned).
TEST(LargeBlocks, AReusedWorldIsClearedAgain) {
  hostsim::Host host;
  const struct {
    bool kept;
    int threads;
    bool poison;
  } cases[] = {{true, 1, true}, {true, 4, true}, {false, 1, true}, {false, 4, true},
               {true, 1, false}, {true, 4, false}, {false, 1, false}, {false, 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kept ? "kept" : "passing") + ", threads " + std::to_string(c.threads) +
                 (c.poison ? ", poisoned" : ""));
    host.serviceThreads = c.threads;
    host.poisonNewMemory = c.poison;
    const int32_t width = 700, height = 500, rowBytes = width * 4 + 12;
    PixelWorld* w = host.MakeWorld(width, height, false, rowBytes, c.kept, c.kept);
    ASSERT_NE(w, nullptr);
    for (int32_t y = 0; y < height; ++y)
      std::memset(static_cast<uint8_t*>(w->data) + size_t(y) * size_t(rowBytes), 0x5C, size_t(width) * 4);
    host.FreeWorld(w);
    w = host.MakeWorld(width, height, false, rowBytes, c.kept, c.kept);
    ASSERT_NE(w, nullptr);
    bool zero = true;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width * 4; ++x)
        zero = zero && static_cast<uint8_t*>(w->data)[size_t(y) * size_t(rowBytes) + size_t(x)] == 0;
    EXPECT_TRUE(zero);
    EXPECT_TRUE(host.PaddingIntact(w));
    host.FreeWorld(w);
  }
  hostsim::ReleaseKeptBlocks();
}

// A world asked for uncleared skips the clearing of a reused block: its pixels are left as
// they were, or poisoned for a host that shows reads before writes; the padding is marked.
TEST(LargeBlocks, AnUnclearedWorldKeepsOrPoisonsAReusedBlock) {
  hostsim::Host host;
  for (const bool poison : {false, true}) {
    SCOPED_TRACE(poison ? "poisoned" : "left");
    host.poisonNewMemory = poison;
    const int32_t width = 700, height = 500, rowBytes = width * 4 + 12;
    PixelWorld* w = host.MakeWorld(width, height, false, rowBytes);
    ASSERT_NE(w, nullptr);
    for (int32_t y = 0; y < height; ++y)
      std::memset(static_cast<uint8_t*>(w->data) + size_t(y) * size_t(rowBytes), 0x5C, size_t(width) * 4);
    host.FreeWorld(w);
    // The last argument asks for no clearing. Size and keeping are those of the world just freed,
    // so the same block comes back with its 0x5C bytes.
    w = host.MakeWorld(width, height, false, rowBytes, true, true, false);
    ASSERT_NE(w, nullptr);
    // Without poison the old bytes must still be there, which shows that the clearing was really
    // skipped; with it the pixels hold the same byte as the padding.
    const uint8_t want = poison ? hostsim::Host::kPaddingByte : 0x5C;
    bool same = true;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width * 4; ++x)
        same = same && static_cast<uint8_t*>(w->data)[size_t(y) * size_t(rowBytes) + size_t(x)] == want;
    EXPECT_TRUE(same);
    EXPECT_TRUE(host.PaddingIntact(w));
    host.FreeWorld(w);
  }
  hostsim::ReleaseKeptBlocks();
}

// A block the thread keeps comes back for the same size; once given back, a fresh one.
TEST(LargeBlocks, KeptBlocksComeBackUntilReleased) {
  const size_t bytes = size_t(3) << 20;
  bool zeroed = false;
  void* first = hostsim::AllocateBlock(bytes, &zeroed);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(zeroed);
  static_cast<uint8_t*>(first)[0] = 7;
  hostsim::FreeBlock(first, bytes);
  void* again = hostsim::AllocateBlock(bytes, &zeroed);
  EXPECT_EQ(again, first);
  EXPECT_FALSE(zeroed);
  hostsim::FreeBlock(again, bytes);
  hostsim::ReleaseKeptBlocks();
  void* fresh = hostsim::AllocateBlock(bytes, &zeroed);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(zeroed);
  EXPECT_EQ(static_cast<uint8_t*>(fresh)[0], 0);
  hostsim::FreeBlock(fresh, bytes);
  hostsim::ReleaseKeptBlocks();
}

// A host that keeps its own blocks keeps none on the thread: its handles and the module's
// worlds come back to it, and are given back when it ends.
TEST(LargeBlocks, AHostKeepingItsOwnBlocksGivesThemBackAsItEnds) {
  hostsim::ReleaseKeptBlocks();
  const size_t before = hostsim::KeptBlockBytes(), block = size_t(4) << 20;
  {
    Host host;
    host.keepsOwnBlocks = true;
    HostHandle h = U(host).NewHandle(uint32_t(3) << 20);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(U(host).DisposeHandle(h), 0);
    EXPECT_EQ(hostsim::KeptBlockBytes() - before, block);
    hostsim::ReleaseKeptBlocks();  // the thread's: not the host's
    EXPECT_EQ(hostsim::KeptBlockBytes() - before, block);
    // A world of the block's size takes it, and gives it back to the host.
    PixelWorld w{};
    ASSERT_EQ(U(host).NewWorld(host.in.effectRef, 1024, 768, 0, &w), 0);
    EXPECT_EQ(hostsim::KeptBlockBytes(), before);
    ASSERT_EQ(U(host).DisposeWorld(host.in.effectRef, &w), 0);
    EXPECT_EQ(hostsim::KeptBlockBytes() - before, block);
  }
  EXPECT_EQ(hostsim::KeptBlockBytes(), before);
}

// A request that no kept block fits gives back what is kept before it maps a new one, so a
// long batch of changing sizes holds no more than its current frame.
TEST(LargeBlocks, ANewSizeGivesBackWhatIsKept) {
  hostsim::ReleaseKeptBlocks();
  const size_t before = hostsim::KeptBlockBytes();
  bool zeroed = false;
  void* a = hostsim::AllocateBlock(size_t(3) << 20, &zeroed);
  void* b = hostsim::AllocateBlock(size_t(5) << 20, &zeroed);
  ASSERT_TRUE(a && b);
  hostsim::FreeBlock(a, size_t(3) << 20);
  hostsim::FreeBlock(b, size_t(5) << 20);
  EXPECT_GT(hostsim::KeptBlockBytes(), before);
  void* other = hostsim::AllocateBlock(size_t(9) << 20, &zeroed);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(zeroed);
  EXPECT_EQ(hostsim::KeptBlockBytes(), before);
  hostsim::FreeBlock(other, size_t(9) << 20);
  hostsim::ReleaseKeptBlocks();
}
#endif

}  // namespace
