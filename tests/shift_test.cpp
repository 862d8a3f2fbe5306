// The sub-pixel shift: its kernels against the closed-form line shift, and the driver's
// host protocol through hostsim.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "module/host/commands.h"
#include "hostsim/host.h"
#include "module/shift/shift_kernels.h"
#include "module/shift/shift_line.h"
#include "module/shift/shift_sub_pixel.h"
#include "module/simd/simd_dispatch.h"
#include "tests/support/reference_render.h"
#include "tests/support/simd_levels.h"
#include "tests/support/test_host.h"

namespace {

using testhost::OnEveryLevel;
using testhost::ReadWorld;
using testhost::SameImage;
using testhost::VectorWorld;
using testhost::WriteWorld;

using Kernel = ErrCode (*)(PixelWorld*, Fixed, int16_t, int16_t, PixelWorld*);

// Pairs a kernel with what a test must know to set it up: deep means 16-bit channels and 8 bytes a
// pixel, column means that the index picks a column and the line's length is the height.
struct KernelKind {
  const char* name;
  Kernel fn;
  bool deep;
  bool column;
};

const KernelKind kKernels[] = {
    {"ShiftRow8", ShiftRow8, false, false},
    {"ShiftRow16", ShiftRow16, true, false},
    {"ShiftColumn8", ShiftColumn8, false, true},
    {"ShiftColumn16", ShiftColumn16, true, true},
};

// The image with line `index` (a row, or a column) replaced by its closed-form shift.
ref::Image WithLineShifted(ref::Image img, bool column, int32_t index, int32_t amount) {
  const int32_t len = column ? img.height : img.width;
  for (int c = 0; c < 4; ++c) {
    std::vector<uint32_t> line(len);
    for (int32_t i = 0; i < len; ++i) line[i] = column ? img.at(index, i, c) : img.at(i, index, c);
    // Each channel is taken out whole, shifted on its own and then put back, so the reference
    // never reads a pixel it has already changed.
    line = ref::ShiftLine(line, amount);
    for (int32_t i = 0; i < len; ++i) (column ? img.at(index, i, c) : img.at(i, index, c)) = line[i];
  }
  return img;
}

// Every byte of the world's memory outside its pixels as it was.
::testing::AssertionResult PaddingUnchanged(const VectorWorld& v, const std::vector<uint8_t>& before) {
  const PixelWorld& w = v.world;
  const size_t pixels = static_cast<size_t>(w.width) * (WorldIsDeep(w) ? 8 : 4);
  // Splits each byte's position into row and offset by rowBytes. With 5 pixels of 4 bytes and
  // rowBytes 24, offsets 0 to 19 of a row are pixels and 20 to 23 are padding; bytes past the last
  // row are checked as well. The snapshot must come from this same buffer, since both are indexed
  // alike.
  for (size_t i = 0; i < v.mem.size(); ++i) {
    const size_t row = i / static_cast<size_t>(w.rowBytes);
    const bool inPixels = row < static_cast<size_t>(w.height) && i % static_cast<size_t>(w.rowBytes) < pixels;
    if (!inPixels && v.mem[i] != before[i]) return ::testing::AssertionFailure() << "byte " << i << " written";
  }
  return ::testing::AssertionSuccess();
}

// --- Kernels -----------------------------------------------------------------------------

struct Example {
  const char* name;
  bool deep;
  std::vector<uint32_t> line;
  Fixed amount;
  std::vector<uint32_t> want;
};

TEST(ShiftKernels, WorkedExamplesAlongRowsAndColumns) {
  // A positive amount moves toward higher indices, and what enters from outside counts as 0. At
  // +0.25 the first pixel of the uniform line keeps 0.75 * 200 = 150, while the others mix 200
  // with 200. The half shift gives 127.5, rounded up to 128 in both pixels. In the 16-bit row
  // 65535 * 65535 / 65536 is just above 65534 and rounds to it.
  const Example examples[] = {
      {"opaque pixel, +0.5", false, {0, 0, 255, 0, 0}, 32768, {0, 0, 128, 128, 0}},
      {"opaque pixel, -0.5", false, {0, 0, 255, 0, 0}, -32768, {0, 128, 128, 0, 0}},
      {"uniform 200, +0.25", false, {200, 200, 200, 200}, 16384, {150, 200, 200, 200}},
      {"uniform 200, -0.25", false, {200, 200, 200, 200}, -16384, {200, 200, 200, 150}},
      {"one whole pixel", false, {10, 20, 30, 40}, 65536, {0, 10, 20, 30}},
      {"16-bit 65535 by 1/65536", true, {65535, 65535, 65535}, 1, {65534, 65535, 65535}},
  };
  for (const Example& e : examples) {
    for (const KernelKind& k : kKernels) {
      if (k.deep != e.deep) continue;
      SCOPED_TRACE(std::string(e.name) + " with " + k.name);
      const int32_t len = static_cast<int32_t>(e.line.size());
      // The world is a single line, lying or standing, so pixel i starts at px[4 * i] in both
      // shapes and one loop serves rows and columns.
      VectorWorld world(k.column ? 1 : len, k.column ? len : 1, e.deep);
      VectorWorld scratch(len + 1, 1, e.deep);
      ref::Image img(world.world.width, world.world.height);
      for (int32_t i = 0; i < len; ++i)
        for (int c = 0; c < 4; ++c) img.px[static_cast<size_t>(i) * 4 + c] = e.line[i];
      WriteWorld(world.world, img);
      ASSERT_EQ(k.fn(&world.world, e.amount, 0, 0, &scratch.world), 0);
      const ref::Image got = ReadWorld(world.world);
      for (int32_t i = 0; i < len; ++i)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(got.px[static_cast<size_t>(i) * 4 + c], e.want[i]) << "pixel " << i;
    }
  }
}

// The generator is seeded in here, so each run that OnEveryLevel makes draws the same trials. The
// function returns void because ASSERT leaves it with a plain return.
void KernelsMatchTheClosedForm() {
  std::mt19937 rng(20240611);
  // The first ten trials take these ten values in turn, so the array and the limit in trial < 10
  // must change together. They cover no move, the smallest step, just short of a pixel, a whole
  // pixel, a half, and a move of over three pixels.
  const Fixed special[] = {0, 1, -1, 65535, -65535, 65536, -65536, 32768, -32768, 3 * 65536 + 7};
  std::uniform_int_distribution<int32_t> size(1, 23);
  std::uniform_int_distribution<int32_t> anyAmount(-3 * 65536, 3 * 65536);
  for (const KernelKind& k : kKernels) {
    SCOPED_TRACE(k.name);
    const int32_t pixelBytes = k.deep ? 8 : 4;
    for (int trial = 0; trial < 200; ++trial) {
      const int32_t w = size(rng), h = size(rng);
      const int32_t padding = pixelBytes * static_cast<int32_t>(rng() % 3);
      const Fixed amount = trial < 10 ? special[trial] : anyAmount(rng);
      const int32_t len = k.column ? h : w;
      const int32_t index = static_cast<int32_t>(rng() % static_cast<uint32_t>(k.column ? w : h));
      // A scratch of two rows, wider than the line and full of stale bytes: only the
      // copied line may be read, the rest counts as transparent.
      const int16_t scratchRow = static_cast<int16_t>(rng() % 2);
      // The scratch gets from 0 to 3 pixels more than the line, so one of exactly the line's
      // length must be enough.
      VectorWorld scratch(len + static_cast<int32_t>(rng() % 4), 2, k.deep, 0, 0xA5);
      VectorWorld world(w, h, k.deep, padding, 0x5A);
      const ref::Image img = testhost::RandomImage(w, h, k.deep, rng);
      WriteWorld(world.world, img);
      const std::vector<uint8_t> before = world.mem;
      const std::vector<uint8_t> scratchBefore = scratch.mem;
      SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(w) + "x" + std::to_string(h) +
                   ", amount " + std::to_string(amount) + ", line " + std::to_string(index));

      ASSERT_EQ(k.fn(&world.world, amount, static_cast<int16_t>(index), scratchRow, &scratch.world), 0);
      ASSERT_TRUE(SameImage(ReadWorld(world.world), WithLineShifted(img, k.column, index, amount)));
      ASSERT_TRUE(PaddingUnchanged(world, before));
      // scratchRow is 0 or 1, so 1 - scratchRow is the row the kernel was not given, and it must
      // keep its bytes.
      const size_t otherRow = static_cast<size_t>(1 - scratchRow) * static_cast<size_t>(scratch.world.rowBytes);
      ASSERT_TRUE(std::equal(scratch.mem.begin() + otherRow,
                             scratch.mem.begin() + otherRow + static_cast<size_t>(scratch.world.rowBytes),
                             scratchBefore.begin() + otherRow))
          << "the other scratch row was used";
    }
  }
}

TEST(ShiftKernels, MatchTheClosedFormOnRandomLines) { OnEveryLevel(KernelsMatchTheClosedForm); }

TEST(ShiftKernels, ScratchShorterThanTheLineChangesNothing) {
  std::mt19937 rng(7);
  for (const KernelKind& k : kKernels) {
    SCOPED_TRACE(k.name);
    VectorWorld world(5, 4, k.deep, k.deep ? 8 : 4);
    WriteWorld(world.world, testhost::RandomImage(5, 4, k.deep, rng));
    // One pixel short: 3 for a column of 4, 4 for a row of 5. Both buffers must come back byte for
    // byte, so the length has to be checked before the line is copied to the scratch.
    VectorWorld scratch((k.column ? 4 : 5) - 1, 1, k.deep, 0, 0x33);
    const std::vector<uint8_t> before = world.mem;
    const std::vector<uint8_t> scratchBefore = scratch.mem;
    EXPECT_EQ(k.fn(&world.world, 32768, 1, 0, &scratch.world), kErrScratchTooShort);
    EXPECT_EQ(world.mem, before);
    EXPECT_EQ(scratch.mem, scratchBefore);
  }
}

// An F, 6 wide and 5 tall: any swap of rows and columns, or of directions, shows.
const char* const kF[] = {"XXXX..", "X.....", "XXX...", "X.....", "X....."};

// Expects 5 strings of 6 characters. value >> c gives the channels of a set pixel different
// levels, 255, 127, 63 and 31 at 8 bits, so swapped channels would show too.
ref::Image Picture(const char* const* rows, uint32_t value) {
  ref::Image img(6, 5);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x)
      for (int c = 0; c < 4; ++c) img.at(x, y, c) = rows[y][x] == 'X' ? value >> c : 0;
  return img;
}

TEST(ShiftLines, WholePixelMovesOfAnFKeepTheirOrientationAtBothDepths) {
  struct Move {
    const char* name;
    bool columns;
    Fixed amount;
    const char* want[5];
  };
  // Pixels pushed over the edge are lost and the side left behind turns transparent, which is why
  // the F loses its stem when the rows move left.
  const Move moves[] = {
      {"rows right", false, 65536, {".XXXX.", ".X....", ".XXX..", ".X....", ".X...."}},
      {"rows left", false, -65536, {"XXX...", "......", "XX....", "......", "......"}},
      {"columns down", true, 65536, {"......", "XXXX..", "X.....", "XXX...", "X....."}},
      {"columns up", true, -65536, {"X.....", "XXX...", "X.....", "X.....", "......"}},
  };
  for (const bool deep : {false, true}) {
    const uint32_t value = deep ? 65535 : 255;
    for (const Move& m : moves) {
      SCOPED_TRACE(std::string(m.name) + (deep ? ", 16-bit" : ", 8-bit"));
      VectorWorld world(6, 5, deep, deep ? 16 : 4);
      VectorWorld scratch(7, 1, deep);
      WriteWorld(world.world, Picture(kF, value));
      for (int16_t i = 0; i < (m.columns ? 6 : 5); ++i) {
        // Each call moves one line, hence the loop over 6 columns or 5 rows. These two functions
        // get no depth, so they have to take it from the world.
        ASSERT_EQ(m.columns ? ShiftColumn(&world.world, m.amount, i, &scratch.world)
                            : ShiftRow(&world.world, m.amount, i, &scratch.world),
                  0);
      }
      EXPECT_TRUE(SameImage(ReadWorld(world.world), Picture(m.want, value)));
    }
  }
}

// --- The driver through hostsim ----------------------------------------------------------

PixelWorld* RandomWorld(hostsim::Host& host, int32_t w, int32_t h, bool deep, int32_t padding, std::mt19937& rng,
                        ref::Image* img) {
  // The row length is the packed row plus the padding bytes, which PaddingIntact can then check.
  PixelWorld* world = host.MakeWorld(w, h, deep, w * (deep ? 8 : 4) + padding);
  *img = testhost::RandomImage(w, h, deep, rng);
  WriteWorld(*world, *img);
  return world;
}

TEST(ShiftSubPixel, BothAmountsZeroCallNothing) {
  hostsim::Host host;
  std::mt19937 rng(1);
  ref::Image img;
  PixelWorld* world = RandomWorld(host, 4, 3, false, 0, rng, &img);
  // With nothing to move the driver returns before asking for the scratch, so the world stays as
  // it is and no progress is reported.
  EXPECT_EQ(ShiftSubPixel(&host.in, 0, 0, 0, 10, world), 0);
  EXPECT_TRUE(host.newWorldLog.empty());
  EXPECT_EQ(host.Calls(hostsim::Callback::Fill), 0);
  EXPECT_TRUE(host.progressLog.empty());
  EXPECT_TRUE(SameImage(ReadWorld(*world), img));
}

void ShiftMatchesTheClosedForm() {
  hostsim::Host host;
  std::mt19937 rng(424242);
  std::uniform_int_distribution<int32_t> size(1, 17);
  std::uniform_int_distribution<int32_t> fraction(-65535, 65535);
  std::uniform_int_distribution<int32_t> wide(-2 * 65536, 2 * 65536);
  for (int trial = 0; trial < 60; ++trial) {
    const bool deep = trial % 2 == 1;
    const int32_t w = size(rng), h = size(rng);
    // Every tenth trial has no horizontal move and, five trials later, one has no vertical move,
    // so each axis is also moved alone. Trials divisible by 7 or 9 may go past one pixel; the rest
    // stay below it.
    const Fixed horizontal = trial % 10 == 0 ? 0 : trial % 7 == 0 ? wide(rng) : fraction(rng);
    const Fixed vertical = trial % 10 == 5 ? 0 : trial % 9 == 0 ? wide(rng) : fraction(rng);
    SCOPED_TRACE("trial " + std::to_string(trial));
    ref::Image img;
    PixelWorld* world = RandomWorld(host, w, h, deep, (deep ? 8 : 4) * (trial % 3), rng, &img);
    ASSERT_EQ(ShiftSubPixel(&host.in, horizontal, vertical, 0, w + h, world), 0);
    // The last two arguments say how many rows and columns have been moved; h and w stand for the
    // finished image.
    ASSERT_TRUE(SameImage(ReadWorld(*world), ref::ShiftImage(img, horizontal, vertical, h, w)));
    ASSERT_TRUE(host.PaddingIntact(world));
    ASSERT_EQ(host.LiveWorlds(), 0);
    host.FreeWorld(world);
  }
}

TEST(ShiftSubPixel, MatchesTheClosedFormOnRandomWorlds) { OnEveryLevel(ShiftMatchesTheClosedForm); }

// Forwards every host call the driver makes and writes it down.
struct CallLog {
  // The host's own table, kept so that the logging functions can still do the real work once
  // host.in.utils points to the copy.
  const UtilCallbacks* real = nullptr;
  ProgressFn realProgress = nullptr;
  EffectRef ref = nullptr;
  const PixelWorld* scratch = nullptr;
  std::vector<std::string> events;

  std::string Tag(EffectRef r, const PixelWorld* w) const {
    return std::string(r == ref ? "" : " wrong ref") + (w == scratch ? " scratch" : " other world");
  }
};
// The callbacks are plain functions that are not handed the log, so they reach it through this
// global. It must be set before the driver runs, and the log it points to lives only as long as
// one pass of the test's inner loop.
CallLog* gLog = nullptr;

ErrCode LogNewWorld(EffectRef r, int32_t w, int32_t h, int32_t flags, PixelWorld* world) {
  // Noted before Tag runs, so that this call and later ones on the same world are recognised as
  // the scratch.
  gLog->scratch = world;
  gLog->events.push_back("NewWorld " + std::to_string(w) + "x" + std::to_string(h) + " flags " +
                         std::to_string(flags) + gLog->Tag(r, world));
  return gLog->real->NewWorld(r, w, h, flags, world);
}
ErrCode LogFill(EffectRef r, const Pixel8* color, const Rect* rect, PixelWorld* world) {
  // Null for both colour and rectangle is the expected form, a fill of the whole world; anything
  // else is marked in the event.
  gLog->events.push_back(std::string("Fill") + (color == nullptr && rect == nullptr ? "" : " not whole") +
                         gLog->Tag(r, world));
  return gLog->real->Fill(r, color, rect, world);
}
ErrCode LogDisposeWorld(EffectRef r, PixelWorld* world) {
  gLog->events.push_back("DisposeWorld" + gLog->Tag(r, world));
  return gLog->real->DisposeWorld(r, world);
}
ErrCode LogProgress(EffectRef r, int32_t done, int32_t total) {
  gLog->events.push_back("Progress " + std::to_string(done) + "/" + std::to_string(total) +
                         (r == gLog->ref ? "" : " wrong ref"));
  return gLog->realProgress(r, done, total);
}

TEST(ShiftSubPixel, CallsTheHostInOrderWithLineIndexedProgress) {
  struct Amounts {
    Fixed horizontal, vertical;
  };
  // The rows still report progress when only the columns move, and the other way round.
  const Amounts amounts[] = {{32768, -16384}, {0, 5000}, {-5000, 0}};
  for (const bool deep : {false, true}) {
    for (const Amounts& a : amounts) {
      SCOPED_TRACE(std::to_string(a.horizontal) + ", " + std::to_string(a.vertical) + (deep ? ", 16-bit" : ""));
      hostsim::Host host;
      CallLog log;
      log.real = host.in.utils;
      log.realProgress = host.in.Progress;
      log.ref = host.in.effectRef;
      // A copy, so that replacing three entries leaves the others as the host set them. Progress
      // is not in this table and is swapped separately.
      UtilCallbacks table = *host.in.utils;
      table.NewWorld = LogNewWorld;
      table.Fill = LogFill;
      table.DisposeWorld = LogDisposeWorld;
      host.in.utils = &table;
      host.in.Progress = LogProgress;
      gLog = &log;

      std::mt19937 rng(5);
      ref::Image img;
      PixelWorld* world = RandomWorld(host, 3, 2, deep, 0, rng, &img);
      // Base 7 and total 50: the 2 rows report 7 and 8, the 3 columns 9 to 11.
      ASSERT_EQ(ShiftSubPixel(&host.in, a.horizontal, a.vertical, 7, 50, world), 0);
      // The scratch is the longer side plus one, 3 + 1, and is cleared before each pass. Comparing
      // whole lists also catches an extra or missing call.
      const std::vector<std::string> want = {
          std::string("NewWorld 4x1 flags ") + (deep ? "1" : "0") + " scratch",
          "Fill scratch",
          "Progress 7/50",
          "Progress 8/50",
          "Fill scratch",
          "Progress 9/50",
          "Progress 10/50",
          "Progress 11/50",
          "DisposeWorld scratch",
      };
      EXPECT_EQ(log.events, want);
      EXPECT_TRUE(SameImage(ReadWorld(*world), ref::ShiftImage(img, a.horizontal, a.vertical, 2, 3)));
      EXPECT_EQ(host.LiveWorlds(), 0);
      gLog = nullptr;
    }
  }
}

TEST(ShiftSubPixel, EmptyWorldsStillMakeTheScratchAndReportEveryLine) {
  struct Case {
    int32_t w, h;
  };
  for (const Case c : {Case{0, 3}, Case{3, 0}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    hostsim::Host host;
    PixelWorld* world = host.MakeWorld(c.w, c.h);
    // With a side of 0 there are no pixels, but the other side's 3 lines are still counted, as
    // rows in 0 x 3 and as columns in 3 x 0.
    ASSERT_EQ(ShiftSubPixel(&host.in, 1000, 2000, 20, 99, world), 0);
    ASSERT_EQ(host.newWorldLog.size(), 1u);
    EXPECT_EQ(host.newWorldLog[0].width, 4);
    EXPECT_EQ(host.newWorldLog[0].height, 1);
    EXPECT_EQ(host.Calls(hostsim::Callback::Fill), 2);
    ASSERT_EQ(host.progressLog.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(host.progressLog[i].done, 20 + i);
      EXPECT_EQ(host.progressLog[i].total, 99);
    }
    EXPECT_EQ(host.LiveWorlds(), 0);
  }
}

void FailuresAndStopsLeaveTheStatedWorld() {
  using hostsim::Callback;
  struct Failure {
    const char* name;
    Callback callback;  // Count: none
    int nth;
    ErrCode code;
    int stopAtProgress;  // 0: none
    // The first error wins: the stop's 34 is kept when DisposeWorld then fails with 36, and 36
    // comes through only when nothing failed before it.
    ErrCode want;
    // A line reports after it has moved, so a stop at the nth Progress leaves n lines done: 4 + 3
    // means all 4 rows and columns 0 to 2.
    int rowsShifted, columnsShifted;
    size_t progressCalls;
    // One in each row but the first, where NewWorld gave no scratch to dispose of.
    int disposeCalls;
  };
  // A world of 5 columns and 4 rows.
  const Failure failures[] = {
      {"NewWorld fails", Callback::NewWorld, 1, 31, 0, 31, 0, 0, 0, 0},
      {"first Fill fails", Callback::Fill, 1, 32, 0, 32, 0, 0, 0, 1},
      {"second Fill fails", Callback::Fill, 2, 33, 0, 33, 4, 0, 4, 1},
      {"stop after row 1", Callback::Count, 0, 0, 2, 34, 2, 0, 2, 1},
      {"stop after the last row", Callback::Count, 0, 0, 4, 34, 4, 0, 4, 1},
      {"stop after column 2", Callback::Count, 0, 0, 4 + 3, 34, 4, 3, 7, 1},
      {"DisposeWorld fails", Callback::DisposeWorld, 1, 36, 0, 36, 4, 5, 9, 1},
      {"DisposeWorld fails after a stop", Callback::DisposeWorld, 1, 36, 2, 34, 2, 0, 2, 1},
  };
  const Fixed horizontal = 20000, vertical = -30000;
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    hostsim::Host host;
    std::mt19937 rng(99);
    ref::Image img;
    PixelWorld* world = RandomWorld(host, 5, 4, false, 8, rng, &img);
    if (f.callback != Callback::Count) host.FailNth(f.callback, f.nth, f.code);
    if (f.stopAtProgress != 0) host.StopAtProgress(f.stopAtProgress, 34);

    EXPECT_EQ(ShiftSubPixel(&host.in, horizontal, vertical, 0, 9, world), f.want);
    EXPECT_TRUE(SameImage(ReadWorld(*world),
                          ref::ShiftImage(img, horizontal, vertical, f.rowsShifted, f.columnsShifted)));
    EXPECT_EQ(host.progressLog.size(), f.progressCalls);
    EXPECT_EQ(host.Calls(Callback::DisposeWorld), f.disposeCalls);
    if (f.callback == Callback::NewWorld) {
      EXPECT_EQ(host.Calls(Callback::Fill), 0);
    }
    // A refused DisposeWorld leaves the scratch with the host; every other path returns it.
    if (f.callback != Callback::DisposeWorld) {
      EXPECT_EQ(host.LiveWorlds(), 0);
    }
    EXPECT_TRUE(host.PaddingIntact(world));
  }
}

TEST(ShiftSubPixel, FailuresAndStopsLeaveTheStatedWorldAndNoScratch) { OnEveryLevel(FailuresAndStopsLeaveTheStatedWorld); }

}  // namespace
