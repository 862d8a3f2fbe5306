// A second way to cut a frame for the worker threads: a grid of tiles, each rendered in a
// world of its worker's grown by the margin on every side (within the frame), its own pixels
// then handed on (copied into the frame, or composed straight into the front end's rows).
// Its margins cost less than bands' at a large blur, and nothing waits on a neighbour; its
// price is a world of the largest tile for each worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shadowfx {

// Pixels [left, right) x [top, bottom) of the frame.
struct TileRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const TileRect&) const = default;
};

struct TileLayout {
  int32_t width = 0;   // of the frame
  int32_t height = 0;
  int32_t margin = 0;  // on each side of a tile
  // The grid's edges: 0 first, the frame's width (height) last, rising.
  std::vector<int32_t> columns{0, 0};
  std::vector<int32_t> rows{0, 0};
  int workers = 1;    // threads that take tiles, the caller's among them
  double time = 0;    // the planner's estimate, in pixels of a one-piece render

  size_t Tiles() const { return (columns.size() - 1) * (rows.size() - 1); }
  // Tiles in row order.
  TileRect Tile(size_t i) const;
  // What a tile's render covers: its own pixels and the margin around them, within the frame.
  TileRect WorldOf(const TileRect& own) const;
  // The largest world of any tile, which each worker holds.
  TileRect LargestWorld() const;
  // What the layout takes beyond the frame: a world of the largest tile for each worker.
  uint64_t SpareBytes() const;
};

// The grid of least estimated time for a width x height frame whose tiles need margin pixels
// on each side, on up to threads threads, within spareBytes; fewer than two tiles when none
// fits or pays.
TileLayout PlanTiles(int32_t width, int32_t height, int32_t margin, int threads, uint64_t spareBytes);

// Tiles of tileWidth x tileHeight (the last of a row or column what remains) taken by up to
// workers threads: for tests that cut through chosen places.
TileLayout EvenTiles(int32_t width, int32_t height, int32_t margin, int32_t tileWidth, int32_t tileHeight,
                     int workers);

}  // namespace shadowfx
