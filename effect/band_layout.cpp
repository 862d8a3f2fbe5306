#include "effect/band_layout.h"

#include <algorithm>

namespace shadowfx {
namespace {

// Costs in output pixels of a one-piece render on one thread (measured: bench's bands case).
// A band's render costs its world's pixels and this much more (frame setup, the shift's and
// the blur's buffers, waking a thread).
constexpr double kBandCostPixels = 8000;
// Of a render in one piece, the share that stays on its thread when the host's services
// (fill, copy, colouring) spread over the others.
constexpr double kSerialShare = 0.5;
// Bands must save at least this share of the one-piece time to be taken.
constexpr double kGainNeeded = 0.8;
// Below this many output pixels a frame is never cut.
constexpr int64_t kMinBandedPixels = int64_t(1) << 17;

struct Candidate {
  BandLayout layout;
  double time = 0;  // of the slowest piece, in pixels
};

// nA bands in place, the gaps between them apart on up to apartPieces pieces.
bool Build(int32_t length, int32_t cross, int32_t margin, int nA, int apartPieces, Candidate* c) {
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
  double slowest = 0;
  for (const BandSpan& s : l.inPlace)
    slowest = std::max(slowest, double(l.WorldOf(s).length()) * cross + kBandCostPixels);
  for (const std::vector<BandSpan>& piece : l.apart) {
    double t = 0;
    for (const BandSpan& s : piece) t += double(l.WorldOf(s).length()) * cross + kBandCostPixels;
    slowest = std::max(slowest, t);
  }
  c->time = slowest;
  return true;
}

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

BandLayout PlanBands(int32_t width, int32_t height, int32_t margin, int threads, uint64_t apartBytes) {
  // Each cut costs twice the margin across the frame: cut across the longer side.
  const BandAxis axis = width >= height ? BandAxis::Columns : BandAxis::Rows;
  const int32_t length = axis == BandAxis::Columns ? width : height;
  const int32_t cross = axis == BandAxis::Columns ? height : width;
  const BandLayout whole = Whole(axis, length, cross, margin);
  const double pixels = double(width) * double(height);
  if (threads < 2 || width <= 0 || height <= 0 || int64_t(width) * height < kMinBandedPixels) return whole;

  // A world apart holds a gap and its two margins.
  const double apartWorld = 4.0 * double(margin) * double(cross) * 4.0;
  const int apartMost = margin == 0 ? 0 : int(std::min<double>(threads, double(apartBytes) / apartWorld));
  Candidate best;
  best.time = pixels * (kSerialShare + (1 - kSerialShare) / threads);
  const double onePiece = best.time;
  best.layout = whole;
  for (int nA = 2; nA <= threads; ++nA) {
    Candidate c;
    c.layout = whole;
    if (!Build(length, cross, margin, nA, std::min(apartMost, threads - nA), &c)) continue;
    if (c.time < best.time) best = std::move(c);
  }
  if (best.time > onePiece * kGainNeeded) return whole;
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
