// The pixel steps around a render on many threads: the bytes of a plain loop over the rows,
// progress that rises to the total one call at a time, and a stop that ends the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include "effect/layer_pixels.h"
#include "effect/pixel_rows.h"
#include "hostsim/host.h"

namespace shadowfx {
namespace {

RgbaImage Random(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  RgbaImage image;
  image.width = w;
  image.height = h;
  image.pixels.resize(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) image.pixels[i + size_t(c)] = uint8_t(rng());
    const uint32_t kind = rng() % 3;  // clear, opaque and partial pixels
    image.pixels[i + 3] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(rng());
  }
  return image;
}

// Plain references: every pixel in turn.
RgbaImage OverByHand(RgbaImage canvas, const RgbaImage& layer, int32_t x, int32_t y) {
  for (int32_t ly = 0; ly < layer.height; ++ly)
    for (int32_t lx = 0; lx < layer.width; ++lx) {
      const int32_t cx = x + lx, cy = y + ly;
      if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height) continue;
      uint8_t* p = canvas.Row(cy) + size_t(cx) * 4;
      uint8_t bottom[4];
      std::memcpy(bottom, p, 4);
      OverPixel(layer.Row(ly) + size_t(lx) * 4, bottom, p);
    }
  return canvas;
}

RgbaImage FlatByHand(RgbaImage image, uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t back[4] = {r, g, b, 255};
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    uint8_t top[4];
    std::memcpy(top, &image.pixels[i], 4);
    OverPixel(top, back, &image.pixels[i]);
  }
  return image;
}

// The world's area, flattened and with the layer drawn over, pixel by pixel.
RgbaImage ComposedByHand(const RgbaImage& world, int32_t left, int32_t top, int32_t width, int32_t height,
                         const uint8_t* background, const RgbaImage& layer, int32_t x, int32_t y) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(size_t(width) * size_t(height) * 4, 0);
  for (int32_t oy = 0; oy < height; ++oy)
    for (int32_t ox = 0; ox < width; ++ox) {
      const int32_t wx = left + ox, wy = top + oy;
      if (wx >= 0 && wy >= 0 && wx < world.width && wy < world.height)
        std::memcpy(out.Row(oy) + size_t(ox) * 4, world.Row(wy) + size_t(wx) * 4, 4);
    }
  if (background != nullptr) out = FlatByHand(out, background[0], background[1], background[2]);
  return OverByHand(out, layer, x, y);
}

TEST(LayerPixels, OnManyThreadsTheyGiveTheBytesOfAPlainLoop) {
  const RgbaImage canvas = Random(900, 700, 1), layer = Random(400, 333, 2);
  hostsim::Host host;
  PixelWorld* world = MakeLayerWorld(host, canvas);
  ASSERT_NE(world, nullptr);
  const uint8_t back[3] = {12, 200, 99};
  const struct {
    int32_t x, y;
  } places[] = {{0, 0}, {-37, 250}, {700, -100}, {880, 690}};
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    const RowWork work{threads, [](int64_t, int64_t) { return true; }};
    const RgbaImage plain = ComposedByHand(canvas, -5, 7, 910, 690, nullptr, RgbaImage{}, 0, 0);
    RgbaImage copied;
    ASSERT_TRUE(ImageFromWorldArea(*world, -5, 7, 910, 690, &copied, work));
    EXPECT_TRUE(copied.pixels == plain.pixels);
    EXPECT_TRUE(Downsample(canvas, 3, threads).pixels == Downsample(canvas, 3).pixels);
    for (const auto& at : places) {
      SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
      for (const uint8_t* background : {static_cast<const uint8_t*>(nullptr), back}) {
        RgbaImage out;
        out.width = 910;
        out.height = 690;
        out.pixels.assign(size_t(910) * 690 * 4, 0xEE);
        const RgbaRows rows{out.pixels.data(), size_t(910) * 4, 910, 690};
        const ConstRgbaRows layerRows{layer.pixels.data(), size_t(layer.width) * 4, layer.width, layer.height};
        const Rgb rgb{back[0], back[1], back[2]};
        ASSERT_TRUE(ComposeWorldArea(*world, -5, 7, rows, background ? &rgb : nullptr, &layerRows, at.x, at.y, work));
        EXPECT_TRUE(out.pixels == ComposedByHand(canvas, -5, 7, 910, 690, background, layer, at.x, at.y).pixels);
      }
    }
  }
  host.FreeWorld(world);
}

// The row kernels against their plain loops: every width up to a few groups of four, offset
// by a pixel so that groups straddle runs; tops of mixed pixels, of runs of opaque and of
// clear ones, over bottoms with and without coverage.
TEST(PixelRows, GiveTheBytesOfThePlainLoops) {
  std::mt19937 rng(5);
  auto row = [&](size_t pixels, int run, bool clearBottom) {
    std::vector<uint8_t> p(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
      for (int c = 0; c < 4; ++c) p[i * 4 + size_t(c)] = uint8_t(rng());
      const uint32_t kind = run > 0 ? uint32_t(i / size_t(run)) % 3 : rng() % 3;
      p[i * 4 + 3] = clearBottom ? uint8_t(rng() % 2 * 255) : kind == 0 ? 0 : kind == 1 ? 255 : p[i * 4 + 3];
    }
    return p;
  };
  for (const int run : {0, 1, 4, 5, 9}) {
    for (int32_t width = 0; width <= 37; ++width) {
      SCOPED_TRACE("run " + std::to_string(run) + ", width " + std::to_string(width));
      const std::vector<uint8_t> top = row(size_t(width) + 1, run, false), bottom = row(size_t(width) + 1, 0, true);
      std::vector<uint8_t> fast(top.size()), slow(top.size());
      RgbaToArgbRow(top.data() + 4, fast.data(), width);
      plain::RgbaToArgbRow(top.data() + 4, slow.data(), width);
      EXPECT_EQ(fast, slow);
      ArgbToRgbaRow(top.data() + 4, fast.data(), width);
      plain::ArgbToRgbaRow(top.data() + 4, slow.data(), width);
      EXPECT_EQ(fast, slow);
      fast = bottom;
      slow = bottom;
      OverRow(top.data() + 4, fast.data() + 4, width);
      plain::OverRow(top.data() + 4, slow.data() + 4, width);
      EXPECT_EQ(fast, slow);
    }
  }
  // The plain loops themselves: the byte order and "over" pixel by pixel.
  const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8}, argb[8] = {4, 1, 2, 3, 8, 5, 6, 7};
  uint8_t out[8];
  RgbaToArgbRow(rgba, out, 2);
  EXPECT_EQ(std::memcmp(out, argb, 8), 0);
  ArgbToRgbaRow(argb, out, 2);
  EXPECT_EQ(std::memcmp(out, rgba, 8), 0);
  const std::vector<uint8_t> top = row(64, 3, false), bottom = row(64, 0, true);
  std::vector<uint8_t> over = bottom, byHand = bottom;
  OverRow(top.data(), over.data(), 64);
  for (size_t i = 0; i < 64; ++i) {
    uint8_t b[4];
    std::memcpy(b, &bottom[i * 4], 4);
    OverPixel(&top[i * 4], b, &byHand[i * 4]);
  }
  EXPECT_EQ(over, byHand);
}

// Reduced a band at a time as the rows arrive, an image gets the rows of its whole reduction,
// a short last block and a short last band included.
TEST(LayerPixels, DownsampleRowsInBandsGiveTheWholeReduction) {
  const RgbaImage image = Random(37, 29, 3);
  for (int32_t factor : {1, 3, 4}) {
    const RgbaImage whole = Downsample(image, factor, 4);
    for (int32_t bandRows : {factor, 2 * factor, 27, 1000}) {
      if (bandRows % factor != 0) continue;
      SCOPED_TRACE("1/" + std::to_string(factor) + ", bands of " + std::to_string(bandRows));
      std::vector<uint8_t> out(whole.pixels.size(), 0xEE);
      for (int32_t first = 0; first < image.height; first += bandRows) {
        const int32_t rows = std::min(bandRows, image.height - first);
        const int32_t reduced = (rows + factor - 1) / factor;
        DownsampleRows({image.Row(first), size_t(image.width) * 4, image.width, rows}, factor,
                       {out.data() + size_t(first / factor) * size_t(whole.width) * 4, size_t(whole.width) * 4,
                        whole.width, reduced},
                       3);
      }
      EXPECT_TRUE(out == whole.pixels);
    }
  }
}

TEST(LayerPixels, ProgressRisesToTheTotalAndAStopEndsTheWork) {
  const RgbaImage canvas = Random(1500, 1200, 3);
  hostsim::Host host;
  PixelWorld* world = MakeLayerWorld(host, canvas);
  ASSERT_NE(world, nullptr);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::vector<int64_t> seen;
    std::atomic<int> inside{0};
    bool overlapped = false;
    RowWork work{threads, [&](int64_t done, int64_t total) {
                   overlapped |= inside.fetch_add(1) != 0;
                   EXPECT_EQ(total, 1200);
                   seen.push_back(done);
                   inside.fetch_sub(1);
                   return true;
                 }};
    RgbaImage out;
    ASSERT_TRUE(ImageFromWorldArea(*world, 0, 0, 1500, 1200, &out, work));
    EXPECT_FALSE(overlapped);
    ASSERT_GT(seen.size(), 2u);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_EQ(seen.back(), 1200);

    // A stop at the first report: no report after it, and rows are left undone.
    int calls = 0;
    work.goOn = [&](int64_t, int64_t) {
      ++calls;
      return false;
    };
    out.pixels.assign(out.pixels.size(), 0xEE);
    const RgbaRows rows{out.pixels.data(), size_t(1500) * 4, 1500, 1200};
    EXPECT_FALSE(ComposeWorldArea(*world, 0, 0, rows, nullptr, nullptr, 0, 0, work));
    EXPECT_EQ(calls, 1);
    EXPECT_NE(std::memcmp(out.Row(1199), canvas.Row(1199), 1500 * 4), 0) << "the last rows were composed all the same";
  }
  host.FreeWorld(world);
}

}  // namespace
}  // namespace shadowfx
