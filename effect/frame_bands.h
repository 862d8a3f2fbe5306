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
// - faults armed on the caller's host (FailNth, StopAtProgress) do not reach the bands.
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
#include "effect/frame_step.h"
#include "hostsim/host.h"
#include "hostsim/module.h"

namespace shadowfx {

class FrameBands {
 public:
  // threads: the most one frame may use, the caller's own among them (0: every core).
  explicit FrameBands(const hostsim::Module& module, int threads = 0);
  ~FrameBands();
  FrameBands(const FrameBands&) = delete;
  FrameBands& operator=(const FrameBands&) = delete;

  // Global setdown of every band's session, and what they keep given back. False with
  // *cause set when a setdown fails or the module left something with a band's host.
  bool Stop(std::string* cause);

  // Pieces of work the last frame was cut into (1: one piece).
  size_t LastPieces() const { return lastPieces_; }
  // What the module holds from the bands' hosts (between frames: each session's global
  // data).
  int LiveHandles() const;
  int LiveWorlds() const;
  int LiveStringTables() const;
  // The worlds the bands keep for the next frame (from their hosts' MakeWorld).
  int OwnedWorlds() const;

  // --- For tests.
  // Cut every frame this way rather than by the planner (even when it does not pay).
  struct Forced {
    BandAxis axis = BandAxis::Rows;
    int32_t bandLength = 1;  // pixels of each band in place
    int apartPieces = 1;     // pieces the gaps between them are dealt to
  };
  std::optional<Forced> forced;
  // Margins this many pixels short of what the settings need: a test shows that they
  // then change bytes.
  int32_t marginShortfall = 0;
  // Called on a piece's thread before its first band, with the host it renders through
  // (a test arms that host's faults).
  std::function<void(size_t piece, hostsim::Host&)> beforePiece;

  // --- RenderFrameStep's: after frame setup on the caller's session, renders the frame into
  // output (a world of frame's size) in bands and returns true, with *err the module's code
  // (0 when done) and *cause its message; false, having done nothing, when the frame goes
  // in one piece.
  bool Render(hostsim::Host& caller, PixelWorld* layer, const FrameSettings& settings,
              const hostsim::FrameSize& frame, PixelWorld* output, ErrCode* err, std::string* cause);

 private:
  struct Band;
  struct Run;
  bool Ready(size_t count, std::string* cause);
  void RenderPiece(Run& run, size_t piece);

  const hostsim::Module& module_;
  const int threads_;
  std::vector<std::unique_ptr<Band>> bands_;
  size_t lastPieces_ = 1;
};

}  // namespace shadowfx
