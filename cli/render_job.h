// One frame: a PNG layer through an effect session into a PNG file.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/frame_memory.h"
#include "cli/memory_budget.h"
#include "cli/options.h"
#include "effect/frame_bands.h"
#include "effect/frame_step.h"
#include "png/png.h"
#include "hostsim/module.h"

namespace shadowfx {

struct FrameJob {
  std::string input;   // "-": standard input
  std::string output;  // "-": standard output
  int64_t frame = 0;   // its frame number (index or from its name)
  // This frame's controls, in place of the settings' (keyframes vary them over a batch).
  hostsim::Controls controls;
};

// A frame step's settings with how the file is written.
struct JobSettings : FrameSettings {
  Compression compression = Compression::Default;
  // Threads one frame's host services, bands and PNG encoding may use; the worker threads
  // are shared, so frames rendered at a time get those the others leave idle.
  int threads = 1;
  // The threads a frame's memory estimate counts (the cores shared out among the frames
  // rendered at a time): what it holds for them stays with the threads.
  int threadShare = 1;
  // An output that is already a regular file is kept and the frame not rendered.
  bool skipExisting = false;
};

struct FrameOutcome {
  // Elsewhere: another run is writing the output (with skipExisting, when not waiting).
  enum class Status { Done, Failed, Interrupted, Skipped, Elsewhere };
  Status status = Status::Done;
  // Done: the line for stdout (output, size, origin); Failed: the error line for stderr.
  std::string line;
  // Done: a line for stderr first, when the frame holds less than the shadow.
  std::string warning;
};

struct RenderedFrame {
  ErrCode err = 0;       // the module's code; non-zero: cause is its message
  bool written = false;  // the PNG written (when err is 0); false: cause says why
  std::string cause;
  hostsim::FrameSize frame;  // the output's size and the layer's origin in it
  double renderMs = 0;       // frame setup, render, background and layer drawn
  double encodeMs = 0;
};

// Frame setup and render of layerWorld, a layer already reduced to settings.downsample (in
// bands when given them and it pays), then the background and the layer drawn as the
// settings ask, written as one PNG to stream with an offset that puts it where place puts
// the layer. layer holds the world's pixels when the caller has them at hand, else is
// empty. rendered, when set, is called once the layer is no longer needed (before the
// encoding). The session must have been through global and parameter setup.
RenderedFrame RenderLayerToPng(hostsim::Session& session, PixelWorld* layerWorld, const RgbaImage& layer,
                               const JobSettings& settings, const RowProgress& goOn,
                               std::FILE* stream, LayerPlace place = {}, FrameBands* bands = nullptr,
                               const std::function<void()>& rendered = {});

// The frame's progress from 0 to 1: reading, rendering and writing, each by its share.
using FrameProgress = std::function<void(double)>;

// What a thread carries from frame to frame: the shape of its last frame, whose buffers the
// host keeps for a frame of the same shape, and the memory granted for them, so that what
// is kept is always within the budget. Release gives both back.
struct FrameSlot {
  FrameShape lastShape;
  Reservation held;
  void Release();
};

// The session must have been through global and parameter setup. The frame waits for its
// estimated peak to fit in budget, or is refused when it never can. On any failure the
// output file is not created (nor an earlier one replaced) and the input is only read.
// *slot is the calling thread's, updated: a frame of the same shape as its previous one
// that needs no more memory keeps its grant and the buffers; any other gives them back,
// and waits for its own grant. The buffers go back too once the last frame (last: none
// follows on any thread) is rendered. bands (for session's module) render a large frame on
// the idle cores. With skipExisting, an output file already there is Skipped before the
// input is opened: every file under an output's name is whole, as it is written under a
// temporary name and renamed; one that another run is writing (OutputFile::ClaimFile) is
// Elsewhere, or with waitForOthers waited for, and Skipped once written or rendered here
// once that run has died.
FrameOutcome RenderFrameJob(hostsim::Session& session, const FrameJob& job,
                            const JobSettings& settings, MemoryBudget& budget,
                            const FrameProgress& progress, FrameSlot* slot,
                            FrameBands* bands = nullptr, bool last = false, bool waitForOthers = false);

}  // namespace shadowfx
