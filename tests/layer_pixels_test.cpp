// The pixel steps around a render on many threads: the bytes of a plain loop over the rows,
// progress that rises to the total one call at a time, and a stop that ends the work.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include "effect/layer_pixels.h"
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

TEST(LayerPixels, OnManyThreadsTheyGiveTheBytesOfAPlainLoop) {
  const RgbaImage canvas = Random(900, 700, 1), layer = Random(400, 333, 2);
  hostsim::Host host;
  PixelWorld* world = MakeLayerWorld(host, canvas);
  ASSERT_NE(world, nullptr);
  const struct {
    int32_t x, y;
  } places[] = {{0, 0}, {-37, 250}, {700, -100}, {880, 690}};
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    const RowWork work{threads, {}};
    RgbaImage copied;
    ASSERT_TRUE(ImageFromWorldArea(*world, -5, 7, 910, 690, &copied, work));
    // Partly outside the world: transparent black there.
    for (int32_t y = 0; y < 690; ++y)
      for (int32_t x = 0; x < 910; ++x) {
        const int32_t wx = x - 5, wy = y + 7;
        const bool inside = wx >= 0 && wx < canvas.width && wy < canvas.height;
        const uint8_t clear[4] = {0, 0, 0, 0};
        ASSERT_EQ(std::memcmp(copied.Row(y) + size_t(x) * 4, inside ? canvas.Row(wy) + size_t(wx) * 4 : clear, 4), 0)
            << x << "," << y;
      }
    for (const auto& at : places) {
      RgbaImage drawn = canvas;
      ASSERT_TRUE(DrawLayerOver(&drawn, layer, at.x, at.y, work));
      EXPECT_TRUE(drawn.pixels == OverByHand(canvas, layer, at.x, at.y).pixels) << at.x << "," << at.y;
    }
    RgbaImage flat = canvas;
    ASSERT_TRUE(FlattenOnto(&flat, 12, 200, 99, work));
    EXPECT_TRUE(flat.pixels == FlatByHand(canvas, 12, 200, 99).pixels);
  }
  host.FreeWorld(world);
}

TEST(LayerPixels, ProgressRisesToTheTotalAndAStopEndsTheWork) {
  const RgbaImage layer = Random(1500, 1200, 3);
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
    RgbaImage canvas = Random(1500, 1200, 4);
    ASSERT_TRUE(DrawLayerOver(&canvas, layer, 0, 0, work));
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
    RgbaImage stopped = Random(1500, 1200, 4);
    EXPECT_FALSE(FlattenOnto(&stopped, 1, 2, 3, work));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(stopped.pixels == FlatByHand(Random(1500, 1200, 4), 1, 2, 3).pixels);
  }
}

}  // namespace
}  // namespace shadowfx
