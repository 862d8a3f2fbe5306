#include "effect/layer_pixels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "effect/pixel_rows.h"
#include "hostsim/worker_pool.h"

namespace shadowfx {
namespace {

constexpr int32_t kRowsPerPiece = 16;

// row(y) for every y in [begin, end), in pieces of rows over up to `threads` threads.
template <typename Row>
void ForRows(int32_t begin, int32_t end, int threads, const Row& row) {
  if (end <= begin) return;
  const int32_t pieces = (end - begin + kRowsPerPiece - 1) / kRowsPerPiece;
  hostsim::RunPieces(pieces, threads, [&](int64_t piece) {
    const int32_t y0 = begin + int32_t(piece) * kRowsPerPiece;
    const int32_t y1 = std::min(end, y0 + kRowsPerPiece);
    for (int32_t y = y0; y < y1; ++y) row(y);
  });
}

// The same as a RowWork, with its progress and its stop between pieces; false when stopped.
template <typename Row>
bool ForRowsWatched(int32_t begin, int32_t end, const RowWork& work, const Row& row) {
  if (!work.goOn) {
    ForRows(begin, end, work.threads, row);
    return true;
  }
  if (end <= begin) return true;
  const int32_t pieces = (end - begin + kRowsPerPiece - 1) / kRowsPerPiece;
  std::atomic<bool> stopped{false};
  std::mutex reporting;
  int64_t done = 0;
  hostsim::RunPieces(pieces, work.threads, [&](int64_t piece) {
    if (stopped.load()) return;
    const int32_t y0 = begin + int32_t(piece) * kRowsPerPiece;
    const int32_t y1 = std::min(end, y0 + kRowsPerPiece);
    for (int32_t y = y0; y < y1; ++y) row(y);
    std::lock_guard<std::mutex> lock(reporting);
    done += y1 - y0;
    if (!stopped.load() && !work.goOn(done, end - begin)) stopped.store(true);
  });
  return !stopped.load();
}

// One row of the world's area from left, width pixels long, into dst: transparent black
// where the area lies outside the world (y is the world's row).
void AreaRow(const PixelWorld& world, int32_t left, int32_t y, int32_t width, uint8_t* dst) {
  if (y < 0 || y >= world.height) {
    std::memset(dst, 0, size_t(width) * 4);
    return;
  }
  const int32_t xs = std::max(0, left), xe = std::max(xs, std::min(world.width, left + width));
  const size_t before = size_t(std::min(width, xs - left)) * 4;
  std::memset(dst, 0, before);
  const auto* src = static_cast<const uint8_t*>(world.data) + size_t(y) * size_t(world.rowBytes);
  uint8_t* at = dst + before;
  ArgbToRgbaRow(src + size_t(xs) * 4, at, xe - xs);
  at += size_t(xe - xs) * 4;
  std::memset(at, 0, size_t(width) * 4 - size_t(at - dst));
}

void FlattenRow(uint8_t* row, int32_t width, const uint8_t background[4]) {
  for (int32_t i = 0; i < width; ++i, row += 4) {
    uint8_t top[4];
    std::memcpy(top, row, 4);
    OverPixel(top, background, row);
  }
}

// Row cy of a canvas width pixels wide with layer drawn over it at (x, y).
void OverLayerRow(uint8_t* canvasRow, int32_t canvasWidth, int32_t cy, const ConstRgbaRows& layer, int32_t x,
                  int32_t y) {
  if (cy < y || cy >= y + layer.height) return;
  const int32_t xs = std::max(0, x), xe = std::min(canvasWidth, x + layer.width);
  if (xe > xs) OverRow(layer.Row(cy - y) + size_t(xs - x) * 4, canvasRow + size_t(xs) * 4, xe - xs);
}

ConstRgbaRows RowsOf(const RgbaImage& image) {
  return {image.pixels.data(), size_t(image.width) * 4, image.width, image.height};
}

}  // namespace

PixelWorld* MakeLayerWorld(hostsim::Host& host, const RgbaImage& image) {
  PixelWorld* world = host.MakeWorld(image.width, image.height, false, 0, true, true, false);
  if (world == nullptr) return nullptr;
  for (int32_t y = 0; y < image.height; ++y)
    RgbaToArgbRow(image.Row(y), static_cast<uint8_t*>(world->data) + size_t(y) * size_t(world->rowBytes),
                  image.width);
  return world;
}

void CopyRgbaIntoWorld(const uint8_t* rgba, size_t stride, PixelWorld* world, int threads) {
  ForRows(0, world->height, threads, [&](int32_t y) {
    RgbaToArgbRow(rgba + size_t(y) * stride, static_cast<uint8_t*>(world->data) + size_t(y) * size_t(world->rowBytes),
                  world->width);
  });
}

RgbaImage ImageFromWorld(const PixelWorld& world) {
  return ImageFromWorldArea(world, 0, 0, world.width, world.height);
}

RgbaImage ImageFromWorldArea(const PixelWorld& world, int32_t left, int32_t top, int32_t width,
                             int32_t height, int threads) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * size_t(height) * 4);
  ForRows(0, height, threads, [&](int32_t y) { AreaRow(world, left, top + y, width, image.Row(y)); });
  return image;
}

bool ImageFromWorldArea(const PixelWorld& world, int32_t left, int32_t top, int32_t width, int32_t height,
                        RgbaImage* image, const RowWork& work) {
  image->width = width;
  image->height = height;
  image->pixels.resize(size_t(width) * size_t(height) * 4);
  return ForRowsWatched(0, height, work, [&](int32_t y) { AreaRow(world, left, top + y, width, image->Row(y)); });
}

RgbaImage Downsample(const RgbaImage& image, int32_t factor, int threads) {
  if (factor <= 1) return image;
  RgbaImage out;
  out.width = (image.width + factor - 1) / factor;
  out.height = (image.height + factor - 1) / factor;
  out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
  DownsampleRows(RowsOf(image), factor, {out.pixels.data(), size_t(out.width) * 4, out.width, out.height}, threads);
  return out;
}

void DownsampleRows(const ConstRgbaRows& image, int32_t factor, const RgbaRows& out, int threads) {
  if (factor <= 1) {
    ForRows(0, image.height, threads,
            [&](int32_t y) { std::memcpy(out.Row(y), image.Row(y), size_t(image.width) * 4); });
    return;
  }
  ForRows(0, (image.height + factor - 1) / factor, threads, [&](int32_t oy) {
    const int32_t y0 = oy * factor, y1 = std::min(image.height, y0 + factor);
    for (int32_t ox = 0; ox < out.width; ++ox) {
      const int32_t x0 = ox * factor, x1 = std::min(image.width, x0 + factor);
      uint64_t alpha = 0, premul[3] = {0, 0, 0};
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* p = image.Row(y) + size_t(x0) * 4;
        for (int32_t x = x0; x < x1; ++x, p += 4) {
          alpha += p[3];
          for (int c = 0; c < 3; ++c) premul[c] += uint64_t(p[c]) * p[3];
        }
      }
      const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
      uint8_t* q = out.Row(oy) + size_t(ox) * 4;
      q[3] = uint8_t((alpha + n / 2) / n);
      for (int c = 0; c < 3; ++c) q[c] = alpha == 0 ? 0 : uint8_t((premul[c] + alpha / 2) / alpha);
    }
  });
}

void OverPixel(const uint8_t top[4], const uint8_t bottom[4], uint8_t out[4]) {
  // Weights in units of 1/(255 × 255): the top's coverage, then the bottom's share of the rest.
  const uint32_t wTop = uint32_t(top[3]) * 255;
  const uint32_t wBottom = uint32_t(bottom[3]) * (255 - top[3]);
  const uint32_t total = wTop + wBottom;
  if (total == 0) {
    std::memset(out, 0, 4);
    return;
  }
  for (int c = 0; c < 3; ++c)
    out[c] = uint8_t((top[c] * wTop + bottom[c] * wBottom + total / 2) / total);
  out[3] = uint8_t((total + 127) / 255);
}

void DrawLayerOver(RgbaImage* canvas, const RgbaImage& layer, int32_t x, int32_t y, int threads) {
  const ConstRgbaRows rows = RowsOf(layer);
  const int32_t ys = std::max(0, y), ye = std::min(canvas->height, y + layer.height);
  ForRows(ys, ye, threads, [&](int32_t cy) { OverLayerRow(canvas->Row(cy), canvas->width, cy, rows, x, y); });
}

void FlattenOnto(RgbaImage* image, uint8_t red, uint8_t green, uint8_t blue) {
  const uint8_t background[4] = {red, green, blue, 255};
  FlattenRow(image->pixels.data(), int32_t(image->pixels.size() / 4), background);
}

bool ComposeWorldArea(const PixelWorld& world, int32_t left, int32_t top, const RgbaRows& out,
                      const Rgb* background, const ConstRgbaRows* layer, int32_t x, int32_t y,
                      const RowWork& work) {
  const uint8_t flat[4] = {background ? (*background)[0] : uint8_t(0), background ? (*background)[1] : uint8_t(0),
                           background ? (*background)[2] : uint8_t(0), 255};
  return ForRowsWatched(0, out.height, work, [&](int32_t oy) {
    uint8_t* row = out.Row(oy);
    AreaRow(world, left, top + oy, out.width, row);
    if (background != nullptr) FlattenRow(row, out.width, flat);
    if (layer != nullptr) OverLayerRow(row, out.width, oy, *layer, x, y);
  });
}

}  // namespace shadowfx
