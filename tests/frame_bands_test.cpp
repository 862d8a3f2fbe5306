// A frame rendered in bands has the bytes of the frame rendered in one piece: bands cut
// through the layer's edges, every offset, blur and intensity, both qualities, every
// downsample, tiny layers and frames at the size limit; a margin one pixel short shows; a
// band's failure and a stop end the frame cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "effect/band_layout.h"
#include "effect/band_margin.h"
#include "effect/tile_layout.h"
#include "effect/effect_setup.h"
#include "effect/frame_bands.h"
#include "effect/frame_step.h"
#include "effect/layer_pixels.h"
#include "hostsim/module.h"
#include "hostsim/worker_pool.h"
#include "module/host/commands.h"

namespace shadowfx {
namespace {

constexpr Fixed kPixel = 65536;

// Noise with hard edges: a third of the pixels clear, a third opaque, the rest anything;
// colours under clear pixels too.
RgbaImage NoisyLayer(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 2);
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) image.pixels[i + size_t(c)] = uint8_t(byte(rng));
    const int k = kind(rng);
    image.pixels[i + 3] = k == 0 ? 0 : k == 1 ? 255 : uint8_t(byte(rng));
  }
  return image;
}

::testing::AssertionResult SameFrame(const FrameImage& got, const FrameImage& want) {
  if (!got.ok() || !want.ok()) return ::testing::AssertionFailure() << got.cause << " / " << want.cause;
  if (got.width != want.width || got.height != want.height || got.order != want.order ||
      got.offsetX != want.offsetX || got.offsetY != want.offsetY)
    return ::testing::AssertionFailure() << "frame " << got.width << "x" << got.height << " at " << got.offsetX
                                         << "," << got.offsetY << ", want " << want.width << "x" << want.height
                                         << " at " << want.offsetX << "," << want.offsetY;
  for (int32_t y = 0; y < got.height; ++y) {
    const uint8_t* a = got.base + size_t(y) * got.stride;
    const uint8_t* b = want.base + size_t(y) * want.stride;
    for (int32_t x = 0; x < got.width * 4; ++x)
      if (a[x] != b[x])
        return ::testing::AssertionFailure() << "pixel (" << x / 4 << ", " << y << ") byte " << x % 4 << ": "
                                             << int(a[x]) << ", want " << int(b[x]);
  }
  return ::testing::AssertionSuccess();
}

class FrameBandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string cause;
    ASSERT_TRUE(StartEffect(session, &cause)) << cause;
    host.poisonNewMemory = false;
    handlesKept = host.LiveHandles();
  }
  void TearDown() override {
    std::string cause;
    bands.Release();
    EXPECT_EQ(bands.OwnedWorlds(), 0);
    EXPECT_TRUE(bands.Stop(&cause)) << cause;
    host.Activate();
    EXPECT_EQ(session.GlobalSetdown(), 0);
    EXPECT_TRUE(host.NothingLive());
  }

  struct Rendered {
    FrameImage frame;
    size_t pieces = 0;
  };

  // The layer through the frame step, in one piece on one thread, or in bands with the
  // host's services on several.
  Rendered Render(const RgbaImage& layer, const FrameSettings& settings, bool banded) {
    RgbaImage reduced = Downsample(layer, settings.downsample);
    PixelWorld* world = MakeLayerWorld(host, reduced);
    EXPECT_NE(world, nullptr);
    Rendered r;
    host.serviceThreads = banded ? 4 : 1;
    r.frame = RenderFrameStep(session, world, reduced, settings, {3, -2}, banded ? &bands : nullptr);
    r.pieces = banded ? bands.LastPieces() : 1;
    host.FreeWorld(world);
    // Nothing of the frame's is left with any host.
    EXPECT_EQ(host.LiveHandles(), handlesKept);
    EXPECT_EQ(host.LiveWorlds(), 0);
    EXPECT_EQ(bands.LiveWorlds(), 0);
    return r;
  }

  // Bands as forced give the one piece's bytes, and the frame was cut (unless too short to be).
  void ExpectSameInBands(const RgbaImage& layer, const FrameSettings& settings, FrameBands::Forced cut) {
    bands.forced = cut;
    const Rendered whole = Render(layer, settings, false);
    const Rendered inBands = Render(layer, settings, true);
    ASSERT_TRUE(whole.frame.ok()) << whole.frame.cause;
    const int32_t length = cut.axis == BandAxis::Rows ? whole.frame.frame.height : whole.frame.frame.width;
    EXPECT_EQ(inBands.pieces > 1, length > cut.bandLength);
    EXPECT_TRUE(SameFrame(inBands.frame, whole.frame));
  }

  // Tiles as forced give the one piece's bytes, composed by the tiles where the step asks for a
  // crop, a background or the layer; the frame was cut unless it fits in one tile.
  void ExpectSameInTiles(const RgbaImage& layer, const FrameSettings& settings, FrameBands::ForcedTiles cut) {
    bands.forced.reset();
    bands.forcedTiles = cut;
    const Rendered whole = Render(layer, settings, false);
    const Rendered inTiles = Render(layer, settings, true);
    bands.forcedTiles.reset();
    ASSERT_TRUE(whole.frame.ok()) << whole.frame.cause;
    EXPECT_EQ(inTiles.pieces > 1,
              whole.frame.frame.width > cut.tileWidth || whole.frame.frame.height > cut.tileHeight);
    EXPECT_TRUE(SameFrame(inTiles.frame, whole.frame));
  }

  // A tile cut of about the band cut's size, across it.
  static FrameBands::ForcedTiles TilesLike(const FrameBands::Forced& cut) {
    const bool rows = cut.axis == BandAxis::Rows;
    return {cut.bandLength + (rows ? 2 : 0), cut.bandLength + (rows ? 0 : 1), cut.apartPieces + 1};
  }

  hostsim::Host host;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Linked(FilterMain, PluginDataEntryFunction);
  hostsim::Session session{host, *module};
  FrameBands bands{*module};
  int handlesKept = 0;
};

TEST(BandMargin, IsTheBlursReachAndOneForTheShift) {
  struct Case {
    Fixed blur;
    int32_t quality, downsample, margin;
  };
  const Case cases[] = {
      {0, 0, 1, 0},                   // nothing reaches
      {0, 1, 1, 1},                   // the shift alone
      {kPixel / 2, 0, 1, 1},          // the smallest radius is 2
      {2 * kPixel, 1, 1, 2},
      {2 * kPixel + 1, 0, 1, 1},      // a fraction of 1/65536 over a whole pixel is dropped
      {2 * kPixel + 2, 0, 1, 2},
      {5 * kPixel / 2, 1, 1, 3},      // 2.5 rounds up to a radius of 3
      {50 * kPixel, 1, 1, 50},
      {50 * kPixel, 0, 3, 16},        // 16.67: radius 17
      {50 * kPixel, 1, 4, 13},        // 12.5: radius 13
      {3 * kPixel, 0, 2, 1},          // 1.5: radius 2
      {kPixel, 0, 4, 1},
  };
  for (const Case& c : cases) {
    hostsim::Controls controls;
    controls.blur = c.blur;
    EXPECT_EQ(BandMargin(controls, c.quality, c.downsample), c.margin)
        << "blur " << c.blur << " quality " << c.quality << " downsample " << c.downsample;
  }
}

// Every pixel along the axis belongs to one band; the worlds in place never overlap; no more
// pieces than threads, nor more bytes than allowed.
void ExpectSoundLayout(const BandLayout& l, int threads, uint64_t spareBytes, int32_t rowsHeld) {
  std::vector<int> owner(size_t(l.length), 0);
  std::vector<BandSpan> all = l.inPlace;
  for (const auto& piece : l.apart) all.insert(all.end(), piece.begin(), piece.end());
  for (const BandSpan& s : all) {
    ASSERT_LT(s.begin, s.end);
    for (int32_t i = s.begin; i < s.end; ++i) ++owner[size_t(i)];
  }
  for (int32_t i = 0; i < l.length; ++i) ASSERT_EQ(owner[size_t(i)], 1) << "pixel " << i;
  for (size_t i = 1; i < l.inPlace.size(); ++i)
    EXPECT_LE(l.WorldOf(l.inPlace[i - 1]).end, l.WorldOf(l.inPlace[i]).begin);
  EXPECT_LE(l.Pieces(), size_t(threads));
  // Every band apart has a world of its own; each piece's blur holds rows as wide as its world.
  uint64_t spare = 0;
  for (const BandSpan& s : l.inPlace)
    spare += uint64_t(rowsHeld) * 2 * uint64_t(l.axis == BandAxis::Rows ? l.cross : l.WorldOf(s).length());
  for (const auto& piece : l.apart) {
    uint64_t held = 0;
    for (const BandSpan& s : piece) {
      spare += uint64_t(l.WorldOf(s).length()) * uint64_t(l.cross) * 4;
      held = std::max(held, uint64_t(rowsHeld) * 2 * uint64_t(l.axis == BandAxis::Rows ? l.cross : l.WorldOf(s).length()));
    }
    spare += held;
  }
  spare -= std::min(spare, uint64_t(rowsHeld) * 2 * uint64_t(l.axis == BandAxis::Rows ? l.cross : l.length));
  EXPECT_EQ(SpareBytes(l, rowsHeld), spare);
  if (!l.OnePiece()) {
    EXPECT_LE(spare, spareBytes);
  }
}

TEST(BandLayout, PlansCoverTheFrameOnceWithinThreadsAndMemory) {
  struct Case {
    int32_t width, height, margin;
    int threads;
    bool cut;       // whether bands pay
    BandAxis axis;  // and if so, cut into
  };
  const Case cases[] = {
      {3946, 2264, 50, 4, true, BandAxis::Rows},     // 4K at Blur 50
      {3946, 2264, 50, 15, true, BandAxis::Rows},    // as many gaps as the memory allows
      {2264, 3946, 50, 15, true, BandAxis::Rows},
      {3946, 2264, 0, 15, true, BandAxis::Rows},     // no margin: bands side by side
      {2026, 1184, 2, 4, true, BandAxis::Rows},
      {30000, 103, 50, 15, true, BandAxis::Columns}, // too short for rows
      {3946, 2264, 50, 1, false, BandAxis::Rows},    // one thread
      {200, 150, 3, 15, false, BandAxis::Rows},      // too small to pay
      {500, 30000, 50, 4, true, BandAxis::Rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const uint64_t spareBytes = uint64_t(c.width) * uint64_t(c.height) * 4 / 2;
    const int32_t rowsHeld = 2 * c.margin + 32;
    const BandLayout l = PlanBands(c.width, c.height, c.margin, c.threads, spareBytes, rowsHeld);
    EXPECT_EQ(!l.OnePiece(), c.cut);
    if (c.cut) {
      EXPECT_EQ(l.axis, c.axis);
    }
    ExpectSoundLayout(l, c.threads, spareBytes, rowsHeld);
  }
  // Chosen bands: in place, then a gap of twice the margin, dealt to the pieces apart in turn.
  const BandLayout even = EvenBands(10, 3, 2, BandAxis::Columns, 1, 2);
  EXPECT_EQ(even.inPlace, (std::vector<BandSpan>{{0, 1}, {5, 6}}));
  EXPECT_EQ(even.apart, (std::vector<std::vector<BandSpan>>{{{1, 5}}, {{6, 10}}}));
  ExpectSoundLayout(even, int(even.Pieces()), UINT64_MAX, 0);
}

// Tiles cover the frame once, with no more workers than threads or tiles, within memory; the
// end tiles, grown on one side only, are a margin longer so that every world is as long.
TEST(TileLayout, PlansCoverTheFrameOnceWithinThreadsAndMemory) {
  struct Case {
    int32_t width, height, margin;
    int threads;
    uint64_t spareBytes;
    bool cut;
  };
  const uint64_t k4 = uint64_t(3946) * 2264 * 4;
  const Case cases[] = {
      {3946, 2264, 50, 15, k4 * 3 / 2, true},  // 4K at Blur 50
      {3946, 2264, 50, 4, k4 * 3 / 2, true},
      {2026, 1184, 5, 15, k4, true},
      {30000, 61, 50, 15, uint64_t(30000) * 61 * 6, true},  // too short for rows of tiles
      {3946, 2264, 50, 15, 1000, false},                     // no memory for a world
      {3946, 2264, 50, 1, k4, false},                        // one thread
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " + std::to_string(c.threads));
    const TileLayout l = PlanTiles(c.width, c.height, c.margin, c.threads, c.spareBytes);
    EXPECT_EQ(l.Tiles() > 1, c.cut);
    ASSERT_EQ(l.columns.front(), 0);
    ASSERT_EQ(l.columns.back(), c.width);
    ASSERT_EQ(l.rows.front(), 0);
    ASSERT_EQ(l.rows.back(), c.height);
    EXPECT_TRUE(std::is_sorted(l.columns.begin(), l.columns.end(), std::less_equal<int32_t>()) &&
                std::adjacent_find(l.columns.begin(), l.columns.end()) == l.columns.end());
    EXPECT_TRUE(std::adjacent_find(l.rows.begin(), l.rows.end(), std::greater_equal<int32_t>()) == l.rows.end());
    if (!c.cut) continue;
    EXPECT_LE(l.workers, c.threads);
    EXPECT_LE(size_t(l.workers), l.Tiles());
    EXPECT_LE(l.SpareBytes(), c.spareBytes);
    const TileRect largest = l.LargestWorld();
    uint64_t covered = 0;
    for (size_t i = 0; i < l.Tiles(); ++i) {
      const TileRect own = l.Tile(i), world = l.WorldOf(own);
      covered += uint64_t(own.width()) * uint64_t(own.height());
      EXPECT_LE(world.width(), largest.width());
      EXPECT_LE(world.height(), largest.height());
      // Every world but the last of a row or column is as large as the largest.
      if (own.right < c.width) {
        EXPECT_GE(world.width(), largest.width() - 1);
      }
      if (own.bottom < c.height) {
        EXPECT_GE(world.height(), largest.height() - 1);
      }
    }
    EXPECT_EQ(covered, uint64_t(c.width) * uint64_t(c.height));
  }
  // Chosen tiles: the last of a row or column what remains.
  const TileLayout even = EvenTiles(10, 7, 2, 4, 3, 9);
  EXPECT_EQ(even.columns, (std::vector<int32_t>{0, 4, 8, 10}));
  EXPECT_EQ(even.rows, (std::vector<int32_t>{0, 3, 6, 7}));
  EXPECT_EQ(even.workers, 9);
  EXPECT_EQ(even.WorldOf(even.Tile(4)), (TileRect{2, 1, 10, 7}));
  EXPECT_EQ(even.Tile(8), (TileRect{8, 6, 10, 7}));
}

TEST_F(FrameBandsTest, BandsThroughEveryKindOfPlaceGiveTheSameBytes) {
  struct Case {
    const char* what;
    int32_t width, height;
    double angle, distance, blur, intensity;
    int32_t quality, downsample;
    FrameBands::Forced cut;
  };
  using A = BandAxis;
  const Case cases[] = {
      {"rows of one, blur 2", 23, 17, 120, 5.4, 2, 100, 1, 1, {A::Rows, 1, 3}},
      {"columns of one, blur 2", 23, 17, 120, 5.4, 2, 100, 1, 1, {A::Columns, 1, 2}},
      {"cut at the layer's edges", 20, 12, 90, 4, 2, 0, 1, 1, {A::Columns, 3, 1}},
      {"blur 0, high", 31, 9, 200.7, 3.25, 0, 0, 1, 1, {A::Rows, 1, 2}},
      {"blur 0, draft: no margin", 31, 9, 17.3, 7.7, 0, 600, 0, 1, {A::Rows, 1, 1}},
      {"blur 50", 30, 20, 45, 6.5, 50, 0, 1, 1, {A::Rows, 7, 3}},
      {"blur 50 across", 30, 20, 315, 6.5, 50, 600, 1, 1, {A::Columns, 5, 4}},
      {"intensity 600", 19, 23, 135, 2.5, 5, 600, 1, 1, {A::Columns, 2, 2}},
      {"draft, blur 50", 25, 25, 270, 9, 50, 100, 0, 1, {A::Rows, 3, 2}},
      {"negative offsets", 17, 13, 300, 12.3, 3, 50, 1, 1, {A::Rows, 2, 2}},
      {"up and left", 17, 13, 225, 0.5, 2.5, 0, 1, 1, {A::Columns, 1, 3}},
      {"straight up", 17, 13, 0, 3.75, 4, 0, 1, 1, {A::Rows, 4, 1}},
      {"distance 0", 17, 13, 180, 0, 7.25, 300, 1, 1, {A::Rows, 1, 2}},
      {"downsample 2", 40, 33, 160, 10.3, 9, 100, 1, 2, {A::Rows, 2, 2}},
      {"downsample 3", 40, 33, 70, 10.3, 50, 0, 1, 3, {A::Columns, 3, 2}},
      {"downsample 4", 41, 37, 250, 20.9, 13, 600, 1, 4, {A::Rows, 1, 3}},
      {"downsample 4, draft", 41, 37, 10, 20.9, 13, 0, 0, 4, {A::Columns, 2, 1}},
      {"one pixel", 1, 1, 120, 5.4, 2, 100, 1, 1, {A::Rows, 1, 2}},
      {"one pixel, blur 50", 1, 1, 33, 1.2, 50, 600, 1, 1, {A::Columns, 1, 3}},
      {"one row", 40, 1, 100, 3.3, 3, 0, 1, 1, {A::Rows, 1, 2}},
      {"one column", 1, 40, 100, 3.3, 3, 0, 1, 1, {A::Columns, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameSettings s;
    s.controls.angle = Fixed(c.angle * kPixel);
    s.controls.distance = Fixed(c.distance * kPixel);
    s.controls.blur = Fixed(c.blur * kPixel);
    s.controls.intensity = Fixed(c.intensity * kPixel);
    s.controls.color = Pixel8{255, 40, 90, 200};
    s.quality = c.quality;
    s.downsample = c.downsample;
    const RgbaImage layer = NoisyLayer(c.width, c.height, uint32_t(c.width * 31 + c.height));
    ExpectSameInBands(layer, s, c.cut);
    ExpectSameInTiles(layer, s, TilesLike(c.cut));
  }
}

TEST_F(FrameBandsTest, FramesAtTheSizeLimitGiveTheSameBytes) {
  // 30000 columns once the offset and the blur are added.
  FrameSettings s;
  s.controls.angle = 100 * kPixel;
  s.controls.distance = 12 * kPixel + 20000;
  s.controls.blur = 2 * kPixel;
  ExpectSameInBands(NoisyLayer(29995, 1, 7), s, {BandAxis::Columns, 997, 3});
  s.controls.blur = 50 * kPixel;
  s.controls.intensity = 600 * kPixel;
  ExpectSameInBands(NoisyLayer(29950, 2, 8), s, {BandAxis::Columns, 4999, 2});
  ExpectSameInTiles(NoisyLayer(29950, 2, 8), s, {4999, 40, 3});
}

// The layer drawn over, the background and the crop, on the host's threads for an image of
// over a megabyte.
TEST_F(FrameBandsTest, WhatFollowsTheRenderIsTheSame) {
  for (const int32_t width : {21, 700}) {
    SCOPED_TRACE(width);
    const int32_t height = width * 2 / 3;
    FrameSettings s;
    s.controls.distance = 4 * kPixel;
    s.controls.blur = 3 * kPixel;
    s.composite = true;
    ExpectSameInBands(NoisyLayer(width, height, 3), s, {BandAxis::Rows, 2 + width / 20, 2});
    s.background = Rgb{10, 200, 30};
    ExpectSameInBands(NoisyLayer(width, height, 4), s, {BandAxis::Columns, 1 + width / 10, 2});
    ExpectSameInTiles(NoisyLayer(width, height, 4), s, {3 + width / 7, 2 + width / 9, 3});
    s.background.reset();
    s.crop = FrameCrop{1, -3, width - 4, height / 2};  // inside the frame
    ExpectSameInTiles(NoisyLayer(width, height, 3), s, {2 + width / 6, 1 + width / 11, 4});
    s.composite = false;
    ExpectSameInTiles(NoisyLayer(width, height, 6), s, {5 + width / 5, 4 + width / 8, 2});
    s.crop = FrameCrop{-5, 2, width * 2, height / 2};
    ExpectSameInBands(NoisyLayer(width, height, 5), s, {BandAxis::Rows, 3 + width / 10, 1});
    ExpectSameInTiles(NoisyLayer(width, height, 5), s, {3 + width / 10, 2 + width / 12, 2});
  }
}

TEST_F(FrameBandsTest, RandomFramesAndCutsGiveTheSameBytes) {
  std::mt19937 rng(21);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    FrameSettings s;
    s.controls.color = Pixel8{255, uint8_t(pick(0, 255)), uint8_t(pick(0, 255)), uint8_t(pick(0, 255))};
    s.controls.angle = pick(-360 * kPixel, 720 * kPixel);
    s.controls.distance = pick(0, 20 * kPixel);
    s.controls.blur = pick(0, 3) == 0 ? 0 : pick(1, 20 * kPixel);
    s.controls.intensity = pick(0, 600 * kPixel);
    s.quality = pick(0, 1);
    s.downsample = pick(1, 4);
    const FrameBands::Forced cut{pick(0, 1) ? BandAxis::Rows : BandAxis::Columns, pick(1, 9), pick(1, 4)};
    const RgbaImage layer = NoisyLayer(pick(1, 60), pick(1, 60), uint32_t(i));
    ExpectSameInBands(layer, s, cut);
    s.composite = pick(0, 1) == 1;
    ExpectSameInTiles(layer, s, {pick(1, 12), pick(1, 12), pick(1, 4)});
  }
}

TEST_F(FrameBandsTest, ALargeFrameIsCutOnTheIdleCores) {
  FrameSettings s;
  s.controls.blur = 50 * kPixel;
  s.controls.distance = 5 * kPixel + 26214;
  s.controls.intensity = 100 * kPixel;
  const RgbaImage layer = NoisyLayer(1500, 900, 11);
  const Rendered whole = Render(layer, s, false);
  // The pool's threads may still be on their way back from the last render; the cut counts
  // only those waiting when the frame starts. On two cores bands of this frame do not pay
  // (their margins cost more than the second core gives), so only a larger pool must cut it.
  const int want = std::min(3, hostsim::HardwareThreads() - 1);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (want > 0 && hostsim::IdleThreads() < want && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool idle = want >= 3 && hostsim::IdleThreads() >= 3;
  const Rendered inBands = Render(layer, s, true);
  if (idle) {
    EXPECT_GT(inBands.pieces, 1u);
  }
  EXPECT_TRUE(SameFrame(inBands.frame, whole.frame));
  // A small one goes in one piece.
  EXPECT_EQ(Render(NoisyLayer(40, 30, 12), s, true).pieces, 1u);
}

// A plan in words: every edge of every band or tile, and the workers.
std::string Described(const FramePlan& p) {
  std::ostringstream d;
  if (p.useTiles) {
    d << "tiles";
    for (int32_t c : p.tiles.columns) d << " c" << c;
    for (int32_t r : p.tiles.rows) d << " r" << r;
    d << " w" << p.tiles.workers << " m" << p.tiles.margin;
  } else {
    d << "bands " << (p.bands.axis == BandAxis::Rows ? "rows" : "columns") << " m" << p.bands.margin;
    for (const BandSpan& s : p.bands.inPlace) d << " " << s.begin << "-" << s.end;
    for (const auto& piece : p.bands.apart) {
      d << " |";
      for (const BandSpan& s : piece) d << " " << s.begin << "-" << s.end;
    }
  }
  return d.str();
}

// One FrameBands planning frame after frame gives the plan a fresh one would for each, as
// the frame's size, the settings and the sink change and come back.
TEST_F(FrameBandsTest, EachFramesPlanIsTheOneForItsSizeAndSettings) {
  struct Case {
    int32_t width, height, blur;
    bool sink;
  };
  const Case cases[] = {{1920, 1080, 50, true}, {1920, 1080, 50, true}, {1920, 1080, 5, true},
                        {1920, 1080, 5, false}, {1080, 1920, 5, false}, {3840, 2160, 50, true},
                        {640, 360, 50, true},   {1920, 1080, 50, true}};
  FrameBands planner(*module, 8, true);
  int compared = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " blur " + std::to_string(c.blur));
    FrameSettings s;
    s.controls.blur = c.blur * kPixel;
    s.controls.distance = 5 * kPixel;
    const hostsim::FrameSize frame{c.width, c.height, 0, 0};
    // The plan counts the pool's idle threads: compare only when they held still.
    const std::string before = Described(FrameBands(*module, 8, true).Plan(frame, s, c.sink));
    const std::string got = Described(planner.Plan(frame, s, c.sink));
    const std::string after = Described(FrameBands(*module, 8, true).Plan(frame, s, c.sink));
    if (before != after) continue;
    EXPECT_EQ(got, before);
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// Each case needs its whole margin: one pixel less changes bytes (and the full one does not).
TEST_F(FrameBandsTest, AMarginOnePixelShortChangesTheFrame) {
  struct Case {
    const char* what;
    double blur;
    int32_t quality;
    BandAxis axis;
    int32_t width, height;  // of the layer: across the cuts, long enough for a byte to change
  };
  const Case cases[] = {
      {"the shift alone", 0, 1, BandAxis::Rows, 120, 120},
      {"the shift alone, across", 0, 1, BandAxis::Columns, 120, 120},
      {"blur 2, draft", 2, 0, BandAxis::Rows, 120, 120},
      {"blur 2, high", 2, 1, BandAxis::Columns, 120, 120},
      // The tent's last tap weighs 1/2500: a pixel it misses moves a byte less often.
      {"blur 50, draft", 50, 0, BandAxis::Columns, 300, 900},
      {"blur 50, high", 50, 1, BandAxis::Rows, 900, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameSettings s;
    s.controls.angle = 130 * kPixel;
    s.controls.distance = 3 * kPixel + 20000;  // fractions on both axes
    s.controls.blur = Fixed(c.blur * kPixel);
    s.quality = c.quality;
    const RgbaImage layer = NoisyLayer(c.width, c.height, 9);
    const Rendered whole = Render(layer, s, false);
    // Bands of one pixel, and tiles of one pixel across the same cuts.
    for (const bool tiles : {false, true}) {
      SCOPED_TRACE(tiles ? "tiles" : "bands");
      bands.forced.reset();
      bands.forcedTiles.reset();
      if (tiles) {
        const bool rows = c.axis == BandAxis::Rows;
        bands.forcedTiles = FrameBands::ForcedTiles{rows ? 1000 : 1, rows ? 1 : 1000, 3};
      } else {
        bands.forced = FrameBands::Forced{c.axis, 1, 3};
      }
      EXPECT_TRUE(SameFrame(Render(layer, s, true).frame, whole.frame));
      bands.marginShortfall = 1;
      const Rendered shortened = Render(layer, s, true);
      bands.marginShortfall = 0;
      ASSERT_TRUE(shortened.frame.ok());
      EXPECT_FALSE(SameFrame(shortened.frame, whole.frame));
    }
    bands.forcedTiles.reset();
  }
}

TEST_F(FrameBandsTest, AFailingBandFailsTheFrameWithTheModulesMessage) {
  FrameSettings s;
  s.controls.blur = 10 * kPixel;
  const RgbaImage layer = NoisyLayer(60, 40, 2);
  // The same fault in one piece, for its message.
  host.FailNth(hostsim::Callback::NewHandle, 1, kErrOutOfMemory);
  const Rendered whole = Render(layer, s, false);
  ASSERT_FALSE(whole.frame.ok());
  for (size_t failing : {size_t(0), size_t(2), size_t(4), size_t(20), size_t(41)}) {
    SCOPED_TRACE("piece " + std::to_string(failing));
    // The pieces of bands, or tiles (numbered in row order) for the later ones.
    bands.forced.reset();
    bands.forcedTiles.reset();
    if (failing < 5)
      bands.forced = FrameBands::Forced{BandAxis::Rows, 3, 2};
    else
      bands.forcedTiles = FrameBands::ForcedTiles{9, 7, 3};
    bands.beforePiece = [&](size_t piece, hostsim::Host& h) {
      if (piece == failing) h.FailNth(hostsim::Callback::NewHandle, 1, kErrOutOfMemory);
    };
    const Rendered r = Render(layer, s, true);
    EXPECT_EQ(r.frame.err, whole.frame.err);
    EXPECT_EQ(r.frame.cause, whole.frame.cause);
    EXPECT_GT(bands.LiveHandles(), 0);  // the sessions' global data, and nothing else:
    bands.beforePiece = nullptr;
    // the next frame renders as if nothing had happened.
    EXPECT_TRUE(SameFrame(Render(layer, s, true).frame, Render(layer, s, false).frame));
  }
}

TEST_F(FrameBandsTest, AStopEndsEveryBand) {
  FrameSettings s;
  s.controls.blur = 20 * kPixel;
  const RgbaImage layer = NoisyLayer(80, 60, 6);
  bands.forced = FrameBands::Forced{BandAxis::Rows, 4, 3};
  // Asked by the caller's host once the bands have begun: every band ends, the frame fails.
  struct Watch {
    hostsim::Host* host;
    std::atomic<int> calls{0};
    static void Observe(void* user, int32_t, int32_t) {
      auto* w = static_cast<Watch*>(user);
      if (w->calls.fetch_add(1) == 2) w->host->RequestStop();
    }
  } watch{&host};
  host.progressObserver = Watch::Observe;
  host.progressUser = &watch;
  std::mutex mutex;
  std::set<hostsim::Host*> hosts;
  bands.beforePiece = [&](size_t, hostsim::Host& h) {
    std::lock_guard<std::mutex> lock(mutex);
    hosts.insert(&h);
  };
  const Rendered stopped = Render(layer, s, true);
  EXPECT_EQ(stopped.frame.err, hostsim::kErrUserStop);
  EXPECT_FALSE(stopped.frame.ok());
  EXPECT_GT(hosts.size(), 1u);
  for (hostsim::Host* h : hosts) EXPECT_TRUE(h->StopRequested());  // every band was told
  bands.beforePiece = nullptr;
  // Asked before the frame: nothing renders.
  const Rendered before = Render(layer, s, true);
  EXPECT_EQ(before.frame.err, hostsim::kErrUserStop);
  host.progressObserver = nullptr;
  host.ClearFaults();
  EXPECT_TRUE(SameFrame(Render(layer, s, true).frame, Render(layer, s, false).frame));
}

TEST_F(FrameBandsTest, AStopEndsEveryTile) {
  FrameSettings s;
  s.controls.blur = 20 * kPixel;
  s.composite = true;
  const RgbaImage layer = NoisyLayer(80, 60, 6);
  bands.forcedTiles = FrameBands::ForcedTiles{7, 6, 3};
  std::atomic<int> tiles{0};
  std::mutex mutex;
  std::set<hostsim::Host*> hosts;
  // Asked by the caller's host once a few tiles have begun: the frame fails, no tile after.
  bands.beforePiece = [&](size_t, hostsim::Host& h) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      hosts.insert(&h);
    }
    if (tiles.fetch_add(1) == 5) host.RequestStop();
  };
  const Rendered stopped = Render(layer, s, true);
  EXPECT_EQ(stopped.frame.err, hostsim::kErrUserStop);
  EXPECT_FALSE(stopped.frame.ok());
  EXPECT_LT(tiles.load(), 6 + 3);  // at most the workers' tiles already taken
  for (hostsim::Host* h : hosts) EXPECT_TRUE(h->StopRequested());
  bands.beforePiece = nullptr;
  host.ClearFaults();
  EXPECT_TRUE(SameFrame(Render(layer, s, true).frame, Render(layer, s, false).frame));
}

TEST_F(FrameBandsTest, ProgressRisesToTheTotalFromEveryBand) {
  FrameSettings s;
  s.controls.blur = 6 * kPixel;
  struct Record {
    std::vector<std::pair<int32_t, int32_t>> calls;
    static void Observe(void* user, int32_t done, int32_t total) {
      static_cast<Record*>(user)->calls.push_back({done, total});
    }
  } record;
  for (const bool tiles : {false, true}) {
    SCOPED_TRACE(tiles ? "tiles" : "bands");
    record.calls.clear();
    bands.forced.reset();
    bands.forcedTiles.reset();
    if (tiles)
      bands.forcedTiles = FrameBands::ForcedTiles{9, 6, 3};
    else
      bands.forced = FrameBands::Forced{BandAxis::Columns, 5, 2};
    host.progressObserver = Record::Observe;
    host.progressUser = &record;
    ASSERT_TRUE(Render(NoisyLayer(50, 20, 1), s, true).frame.ok());
    host.progressObserver = nullptr;
    ASSERT_GT(record.calls.size(), 10u);
    for (size_t i = 1; i < record.calls.size(); ++i) {
      EXPECT_GT(record.calls[i].first, record.calls[i - 1].first);
      EXPECT_EQ(record.calls[i].second, record.calls[0].second);
    }
    EXPECT_EQ(record.calls.back().first, record.calls.back().second);
  }
}

}  // namespace
}  // namespace shadowfx
