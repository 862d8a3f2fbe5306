// Bands: one frame of the module's output rendered in pieces on the host's worker threads,
// each piece through an effect session of its own, with the bytes of a render in one piece.
// The module renders on one thread; cut into bands, a frame uses every idle core.
//
// Give RenderFrameStep one, beside the caller's session, for the life of the session:
//
//   FrameBands bands(module);
//   FrameImage frame = RenderFrameStep(session, layerWorld, layer, settings, place, &bands);
//   ...
//   std::string cause;
//   bands.Stop(&cause);  // its sessions set down, before the module goes (else the destructor)
//
// A frame large enough to pay is then cut into bands (band_layout.h) of the margin its
// settings need (band_margin.h); each band's own pixels are written straight into the frame.
// A smaller frame, or one started when no worker thread is idle, is rendered in one piece on
// the caller's session, exactly as without bands. For a frame in bands:
// - the caller's host's progressObserver (if set) sees the frame's progress, 0 to its total
//   and never going down, one call at a time, from the worker threads;
// - RequestStop on the caller's host (or a band failing) ends every band; the frame then
//   fails with kErrUserStop;
// - a band that fails fails the frame with the module's code and message;
// - whatever the module takes from a band's host it gives back (hostsim's accounting of
//   every band's host is summed below);
// - faults armed on the caller's host (FailNth, StopAtProgress) do not reach the bands;
//   its serviceThreads, poisonNewMemory, trigonometry and translations do.
//
// One FrameBands renders one frame at a time, for one module. Several may render at once
// (the frames of a batch): they share the worker threads, and each frame takes only the
// threads idle when it starts, so a batch that keeps every core busy renders in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effect/band_layout.h"
#include "effect/tile_layout.h"
#include "effect/frame_step.h"
#include "hostsim/host.h"
#include "hostsim/module.h"

namespace shadowfx {

// The most a frame of the module's output of this size takes in bands beyond a render in one
// piece (for a memory estimate).
uint64_t BandsSpareBytes(int32_t width, int32_t height);

// Where a tile's own pixels go instead of into the frame's world: world is the tile's
// render, whose pixel (0, 0) is the frame's worldRect.left, worldRect.top; own is the tile's
// own rectangle in the frame. Called on the tile's thread, for tiles at the same time.
using TileSink = std::function<void(const PixelWorld& world, const TileRect& worldRect, const TileRect& own)>;

// How a frame will be cut (FrameBands::Plan).
struct FramePlan {
  BandLayout bands;
  TileLayout tiles;
  bool useTiles = false;
  bool OnePiece() const { return !useTiles && bands.OnePiece(); }
};

// The most a frame of this size takes in tiles beyond the frame (TileLayout::SpareBytes).
uint64_t TilesSpareBytes(int32_t width, int32_t height);

class FrameBands {
 public:
  // threads: the most one frame may use, the caller's own among them (0: every core).
  // tiles: frames may also be cut into tiles (tile_layout.h) when that is faster, which take
  // up to TilesSpareBytes beyond the frame: for a front end whose frames are small beside
  // its memory (video frames, a preview).
  explicit FrameBands(const hostsim::Module& module, int threads = 0, bool tiles = false);
  ~FrameBands();
  FrameBands(const FrameBands&) = delete;
  FrameBands& operator=(const FrameBands&) = delete;

  // Global setdown of every band's session, and what they keep given back. False with
  // *cause set when a setdown fails or the module left something with a band's host.
  bool Stop(std::string* cause);

  // Pieces of work the last frame was cut into (1: one piece).
  size_t LastPieces() const { return lastPieces_; }
  // The worlds of bands rendered apart are kept for the next frame of the shape (they are
  // within what BandsSpareBytes counts); Release gives them back, when no such frame follows.
  void Release();

  // What the module holds from the bands' hosts (between frames: each session's global
  // data), and the worlds the bands keep.
  int LiveHandles() const;
  int LiveWorlds() const;
  int LiveStringTables() const;
  int OwnedWorlds() const;

  // --- For tests.
  // Cut every frame this way rather than by the planner (even when it does not pay).
  struct Forced {
    BandAxis axis = BandAxis::Rows;
    int32_t bandLength = 1;  // pixels of each band in place
    int apartPieces = 1;     // pieces the gaps between them are dealt to
  };
  std::optional<Forced> forced;
  // Or into tiles of this size, taken by this many workers.
  struct ForcedTiles {
    int32_t tileWidth = 1;
    int32_t tileHeight = 1;
    int workers = 2;
  };
  std::optional<ForcedTiles> forcedTiles;
  // Margins this many pixels short of what the settings need: a test shows that they
  // then change bytes.
  int32_t marginShortfall = 0;
  // Called on a piece's thread before its first band (for tiles: before each tile, with the
  // tile's number in row order), with the host it renders through (a test arms that host's
  // faults).
  std::function<void(size_t piece, hostsim::Host&)> beforePiece;

  // --- RenderFrameStep's: after frame setup on the caller's session, renders the frame into
  // output (a world of frame's size) in bands and returns true, with *err the module's code
  // (0 when done) and *cause its message; false, having done nothing, when the frame goes
  // in one piece.
  bool Render(hostsim::Host& caller, PixelWorld* layer, const FrameSettings& settings,
              const hostsim::FrameSize& frame, PixelWorld* output, ErrCode* err, std::string* cause);
  // The same in two steps: how the frame will be cut (sink: whether the caller can take
  // tiles' pixels through a TileSink, which saves it a pass over the frame), then the render
  // by that plan. With tiles and a sink, output may be null: every tile's own pixels go to the
  // sink instead. False, having done nothing, when the plan is one piece.
  FramePlan Plan(const hostsim::FrameSize& frame, const FrameSettings& settings, bool sink) const;
  bool Render(const FramePlan& plan, hostsim::Host& caller, PixelWorld* layer, const FrameSettings& settings,
              const hostsim::FrameSize& frame, PixelWorld* output, const TileSink* sink, ErrCode* err,
              std::string* cause);

 private:
  struct Band;
  struct Run;
  bool Ready(size_t count, std::string* cause);
  void RenderPiece(Run& run, size_t piece);
  void RenderTiles(Run& run, size_t worker);
  static ErrCode RenderAt(hostsim::Session& session, Run& run, PixelWorld* view, int32_t left, int32_t top);
  bool Start(size_t workers, hostsim::Host& caller, ErrCode* err, std::string* cause);

  const hostsim::Module& module_;
  const int threads_;
  const bool tiles_;
  std::vector<std::unique_ptr<Band>> bands_;
  size_t lastPieces_ = 1;
  // The last plan worked out and what it was worked out from: a video's frames are alike,
  // and weighing every cut costs a good part of a small frame's time.
  struct PlanFrom {
    int32_t width = -1, height = -1, margin = -1, blurRows = -1;
    int threads = -1;
    bool sink = false;
    bool operator==(const PlanFrom&) const = default;
  };
  mutable PlanFrom lastFrom_;
  mutable FramePlan lastPlan_;
};

}  // namespace shadowfx
