#include "effect/tile_layout.h"

#include <algorithm>
#include <functional>
#include <queue>

namespace shadowfx {
namespace {

// A tile's render costs its world's pixels times this (a world apart from the frame's, on
// every core at once, costs more a pixel than bands rendered in place: measured at Blur 5,
// where margins cost little, 1.2 to 1.4 times their time), this share more for handing its
// own pixels on, and a fixed amount (frame setup, the module's buffers, taking the tile;
// measured on one thread: about 12 microseconds, some 5000 pixels).
constexpr double kWorldPixelCost = 1.3;
constexpr double kHandOnShare = 0.1;
constexpr double kTileCostPixels = 5000;
// More tiles a thread than this only add margins.
constexpr int kMostTilesPerThread = 4;

// Edges of n parts of length along an axis whose parts are grown by margin on each side:
// the two at the ends, grown on one side only, get a margin more of their own, and what does
// not divide evenly goes a pixel each to the first, so that every world is as long to a
// pixel. Empty when a part would have no pixels of its own.
std::vector<int32_t> Edges(int32_t length, int32_t margin, int n) {
  std::vector<int32_t> edges{0};
  if (n > 1) {
    const int64_t shared = int64_t(length) - 2 * int64_t(margin);
    const int64_t inner = shared / n, rest = shared % n;
    if (inner < 1) return {};
    int64_t at = 0;
    for (int i = 0; i + 1 < n; ++i) {
      at += inner + (i < rest ? 1 : 0) + (i == 0 ? margin : 0);
      edges.push_back(int32_t(at));
    }
  }
  edges.push_back(length);
  return edges;
}

// The time of the slowest worker when tiles of these costs are taken in order by the first
// worker free.
double Makespan(const std::vector<double>& costs, int workers) {
  std::priority_queue<double, std::vector<double>, std::greater<double>> free;
  for (int i = 0; i < workers; ++i) free.push(0);
  double last = 0;
  for (const double c : costs) {
    const double t = free.top() + c;
    free.pop();
    free.push(t);
    last = std::max(last, t);
  }
  return last;
}

TileLayout Whole(int32_t width, int32_t height, int32_t margin) {
  TileLayout l;
  l.width = width;
  l.height = height;
  l.margin = margin;
  l.columns = {0, width};
  l.rows = {0, height};
  return l;
}

}  // namespace

TileRect TileLayout::Tile(size_t i) const {
  const size_t across = columns.size() - 1;
  const size_t c = i % across, r = i / across;
  return {columns[c], rows[r], columns[c + 1], rows[r + 1]};
}

TileRect TileLayout::WorldOf(const TileRect& own) const {
  return {std::max(0, own.left - margin), std::max(0, own.top - margin),
          int32_t(std::min<int64_t>(width, int64_t(own.right) + margin)),
          int32_t(std::min<int64_t>(height, int64_t(own.bottom) + margin))};
}

TileRect TileLayout::LargestWorld() const {
  int32_t w = 0, h = 0;
  for (size_t c = 0; c + 1 < columns.size(); ++c) w = std::max(w, WorldOf({columns[c], 0, columns[c + 1], 0}).width());
  for (size_t r = 0; r + 1 < rows.size(); ++r) h = std::max(h, WorldOf({0, rows[r], 0, rows[r + 1]}).height());
  return {0, 0, w, h};
}

uint64_t TileLayout::SpareBytes() const {
  const TileRect w = LargestWorld();
  return uint64_t(std::max(1, workers)) * uint64_t(w.width()) * uint64_t(w.height()) * 4;
}

TileLayout PlanTiles(int32_t width, int32_t height, int32_t margin, int threads, uint64_t spareBytes) {
  TileLayout best = Whole(width, height, margin);
  if (threads < 2 || width <= 0 || height <= 0) return best;
  best.time = -1;
  const int most = threads * kMostTilesPerThread;
  for (int across = 1; across <= most; ++across) {
    const std::vector<int32_t> columns = Edges(width, margin, across);
    if (columns.empty()) break;
    for (int down = 1; across * down <= most; ++down) {
      if (across * down < 2) continue;
      const std::vector<int32_t> rows = Edges(height, margin, down);
      if (rows.empty()) break;
      TileLayout l = Whole(width, height, margin);
      l.columns = columns;
      l.rows = rows;
      l.workers = int(std::min<size_t>(size_t(threads), l.Tiles()));
      if (double(l.SpareBytes()) > double(spareBytes)) continue;
      std::vector<double> costs;
      for (size_t i = 0; i < l.Tiles(); ++i) {
        const TileRect w = l.WorldOf(l.Tile(i)), own = l.Tile(i);
        costs.push_back(kWorldPixelCost * double(w.width()) * double(w.height()) +
                        kHandOnShare * own.width() * own.height() + kTileCostPixels);
      }
      l.time = Makespan(costs, l.workers);
      if (best.time < 0 || l.time < best.time) best = std::move(l);
    }
  }
  if (best.time < 0) return Whole(width, height, margin);
  return best;
}

TileLayout EvenTiles(int32_t width, int32_t height, int32_t margin, int32_t tileWidth, int32_t tileHeight,
                     int workers) {
  TileLayout l = Whole(width, height, margin);
  auto edges = [](int32_t length, int32_t step) {
    std::vector<int32_t> e{0};
    for (int64_t at = std::max(1, step); at < length; at += std::max(1, step)) e.push_back(int32_t(at));
    e.push_back(length);
    return e;
  };
  l.columns = edges(width, tileWidth);
  l.rows = edges(height, tileHeight);
  l.workers = int(std::clamp<size_t>(size_t(std::max(1, workers)), 1, l.Tiles()));
  return l;
}

}  // namespace shadowfx
