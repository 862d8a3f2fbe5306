#include "effect/band_layout.h"

#include <algorithm>

namespace shadowfx {
namespace {

// Costs in output pixels of a one-piece render on one thread (measured: make bench). Of a
// render, the module's own steps (the shift and the blur) take this share on its thread; the
// host's services (fill, copy, colouring) the rest, spread over the threads free to help.
constexpr double kSerialShare = 0.4;
// A band's render costs its world's pixels and this much more (frame setup, the shift's and
// the blur's buffers, waking a thread).
constexpr double kBandCostPixels = 10000;
// A band of columns costs this much more a pixel than one of rows: its rows are short runs a
// frame's row apart, which the shift and the copies stream through poorly (measured on 4K
// Blur 50: on one thread 1.2 times one piece's time in rows, 1.45 in columns, for 1.18 and
// 1.10 times its pixels; on 15 threads 1.6 times the CPU a pixel).
constexpr double kColumnPenalty = 1.6;

struct Candidate {
  BandLayout layout;
  double time = 0;  // of the slowest piece, in pixels
};

// nA bands in place, the gaps between them apart on up to apartPieces pieces.
bool Build(int32_t length, int32_t cross, int32_t margin, int nA, int apartPieces, int threads, uint64_t spareBytes,
           int32_t rowsHeld, Candidate* c) {
  BandLayout& l = c->layout;
  l.inPlace.clear();
  l.apart.clear();
  const int nB = margin > 0 ? nA - 1 : 0;
  const int64_t gap = 2 * int64_t(margin);
  const int64_t own = int64_t(length) - nB * gap;  // pixels of the bands in place
  // Inner bands get a margin on each side, the two at the ends one: those get a margin more
  // of their own, so that every world is about as long.
  const int64_t inner = nA >= 2 ? (own - 2 * int64_t(margin)) / nA : own;
  if (inner < 1) return false;
  const int tb = nB == 0 ? 0 : std::min(nB, apartPieces);
  if (nB > 0 && tb < 1) return false;
  l.apart.resize(size_t(tb));
  int64_t at = 0;
  for (int i = 0; i < nA; ++i) {
    const int64_t size = i == nA - 1 ? length - at : inner + ((i == 0) ? margin : 0);
    l.inPlace.push_back({int32_t(at), int32_t(at + size)});
    at += size;
    if (i + 1 < nA && nB > 0) {
      l.apart[size_t(i % tb)].push_back({int32_t(at), int32_t(at + gap)});
      at += gap;
    }
  }
  if (double(SpareBytes(l, rowsHeld)) > double(spareBytes)) return false;
  // Threads beyond the pieces help with their services.
  const double perPixel = kSerialShare + (1 - kSerialShare) / std::max(1.0, double(threads) / double(l.Pieces()));
  auto cost = [&](BandSpan s) { return double(l.WorldOf(s).length()) * cross * perPixel + kBandCostPixels; };
  double slowest = 0;
  for (const BandSpan& s : l.inPlace) slowest = std::max(slowest, cost(s));
  for (const std::vector<BandSpan>& piece : l.apart) {
    double t = 0;
    for (const BandSpan& s : piece) t += cost(s);
    slowest = std::max(slowest, t);
  }
  c->time = slowest;
  return true;
}

}  // namespace

uint64_t SpareBytes(const BandLayout& l, int32_t rowsHeld) {
  // Each band's blur holds rows of 16-bit samples as wide as the band's world.
  auto held = [&](BandSpan s) {
    return uint64_t(std::max(0, rowsHeld)) * 2 * uint64_t(l.axis == BandAxis::Columns ? l.WorldOf(s).length() : l.cross);
  };
  uint64_t bytes = 0;
  for (const BandSpan& s : l.inPlace) bytes += held(s);
  for (const std::vector<BandSpan>& piece : l.apart) {
    uint64_t most = 0;
    for (const BandSpan& s : piece) {
      // Every band apart has a world of its own while the frame renders.
      bytes += uint64_t(l.WorldOf(s).length()) * uint64_t(l.cross) * 4;
      most = std::max(most, held(s));
    }
    bytes += most;
  }
  // A render in one piece holds rows as wide as the frame.
  const uint64_t whole = uint64_t(std::max(0, rowsHeld)) * 2 * uint64_t(l.axis == BandAxis::Columns ? l.length : l.cross);
  return bytes > whole ? bytes - whole : 0;
}

namespace {

BandLayout Whole(BandAxis axis, int32_t length, int32_t cross, int32_t margin) {
  BandLayout l;
  l.axis = axis;
  l.length = length;
  l.cross = cross;
  l.margin = margin;
  l.inPlace.push_back({0, length});
  return l;
}

}  // namespace

BandSpan BandLayout::WorldOf(BandSpan own) const {
  return {std::max(0, own.begin - margin), int32_t(std::min<int64_t>(length, int64_t(own.end) + margin))};
}

double OnePieceTime(int32_t width, int32_t height, int threads) {
  return double(std::max(0, width)) * double(std::max(0, height)) *
         (kSerialShare + (1 - kSerialShare) / std::max(1, threads));
}

BandLayout PlanBands(int32_t width, int32_t height, int32_t margin, int threads, uint64_t spareBytes,
                     int32_t rowsHeld) {
  BandLayout whole = Whole(BandAxis::Rows, height, width, margin);
  const double onePiece = OnePieceTime(width, height, threads);
  whole.time = onePiece;
  if (threads < 2 || width <= 0 || height <= 0 || int64_t(width) * height < kMinBandedPixels) return whole;

  Candidate best;
  best.time = onePiece;
  best.layout = whole;
  for (const BandAxis axis : {BandAxis::Rows, BandAxis::Columns}) {
    const int32_t length = axis == BandAxis::Columns ? width : height;
    const int32_t cross = axis == BandAxis::Columns ? height : width;
    // Rows of a band are contiguous memory; a band of columns steps through the frame's rows
    // a short run at a time, which the shift and the copies pay for.
    const double penalty = axis == BandAxis::Columns ? kColumnPenalty : 1.0;
    for (int nA = 2; nA <= threads; ++nA) {
      for (int apart = 1; apart <= threads - nA || (margin == 0 && apart == 1); ++apart) {
        Candidate c;
        c.layout = Whole(axis, length, cross, margin);
        if (!Build(length, cross, margin, nA, apart, threads, spareBytes, rowsHeld, &c)) continue;
        c.time *= penalty;
        if (c.time < best.time) best = std::move(c);
        if (margin == 0) break;
      }
    }
  }
  if (best.time > onePiece * kGainNeeded) return whole;
  best.layout.time = best.time;
  return best.layout;
}

BandLayout EvenBands(int32_t width, int32_t height, int32_t margin, BandAxis axis, int32_t bandLength,
                     int apartPieces) {
  const int32_t length = axis == BandAxis::Columns ? width : height;
  const int32_t cross = axis == BandAxis::Columns ? height : width;
  BandLayout l = Whole(axis, length, cross, margin);
  l.inPlace.clear();
  l.apart.resize(size_t(std::max(1, apartPieces)));
  size_t dealt = 0;
  const int64_t gap = 2 * int64_t(margin);
  for (int64_t at = 0; at < length;) {
    const int64_t end = std::min<int64_t>(length, at + std::max(1, bandLength));
    l.inPlace.push_back({int32_t(at), int32_t(end)});
    at = end;
    if (at < length && gap > 0) {
      const int64_t gapEnd = std::min<int64_t>(length, at + gap);
      l.apart[dealt++ % l.apart.size()].push_back({int32_t(at), int32_t(gapEnd)});
      at = gapEnd;
    }
  }
  while (!l.apart.empty() && l.apart.back().empty()) l.apart.pop_back();
  return l;
}

}  // namespace shadowfx
