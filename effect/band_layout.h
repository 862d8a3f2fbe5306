// How a frame is cut into bands for the worker threads: into rows (or columns, for a frame
// too short for rows to pay), bands rendered straight into the frame's world (their worlds, grown by the margin, never
// overlapping) and, between them, gaps of twice the margin rendered in worlds of their own,
// several in turn on one thread, whose own pixels are then copied in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shadowfx {

enum class BandAxis { Columns, Rows };

// Pixels [begin, end) along the axis.
struct BandSpan {
  int32_t begin = 0;
  int32_t end = 0;
  int32_t length() const { return end - begin; }
  bool operator==(const BandSpan&) const = default;
};

struct BandLayout {
  BandAxis axis = BandAxis::Columns;
  int32_t length = 0;  // the frame's pixels along the axis
  int32_t cross = 0;   // and across it
  int32_t margin = 0;  // on each side of a band
  // One piece of work each, rendered in the frame's world.
  std::vector<BandSpan> inPlace;
  // One piece of work each: bands rendered one after another in one world of their own.
  std::vector<std::vector<BandSpan>> apart;

  double time = 0;  // the planner's estimate, in pixels of a one-piece render on one thread

  size_t Pieces() const { return inPlace.size() + apart.size(); }
  // The frame whole, on the calling thread.
  bool OnePiece() const { return apart.empty() && inPlace.size() <= 1; }
  // What a band's render covers: its own pixels and the margin on each side, within the frame.
  BandSpan WorldOf(BandSpan own) const;
};

// Below this many output pixels a frame is never cut (measured at Blur 5 on 15 cores: a
// 480x360 frame no faster in bands, a 640x480 one 1.5 times as fast).
constexpr int64_t kMinBandedPixels = int64_t(1) << 18;
// A cut must save at least this share of the one-piece time to be taken.
constexpr double kGainNeeded = 0.8;

// The layout for a width x height frame whose bands need margin pixels on each side, on up
// to threads threads, taking at most spareBytes beyond the frame (SpareBytes): the one of
// least time by the measured costs of a band, or one piece when bands would not pay.
// rowsHeld: rows of 16-bit samples, as wide as its world, that each band's blur holds.
BandLayout PlanBands(int32_t width, int32_t height, int32_t margin, int threads, uint64_t spareBytes,
                     int32_t rowsHeld);

// The planner's estimate of a render in one piece, whose host services spread over threads.
double OnePieceTime(int32_t width, int32_t height, int threads);

// What a layout takes beyond a render in one piece: the worlds of the bands apart, and the
// rows the blur of each piece holds beyond those of one piece.
uint64_t SpareBytes(const BandLayout& layout, int32_t rowsHeld);

// Bands of bandLength pixels along axis with gaps of twice the margin between them, the gaps
// dealt in turn to apartPieces pieces: for tests that cut bands through chosen places.
BandLayout EvenBands(int32_t width, int32_t height, int32_t margin, BandAxis axis, int32_t bandLength,
                     int apartPieces);

}  // namespace shadowfx
