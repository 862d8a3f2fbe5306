#include "effect/frame_bands.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "effect/band_margin.h"
#include "effect/effect_setup.h"
#include "hostsim/worker_pool.h"

namespace shadowfx {
namespace {

// The caller's observer sees the frame in these units.
constexpr int32_t kProgressTotal = 1 << 16;

// A pass over the frame after its render (the crop, the layer drawn over), in pixels of a
// render.
constexpr double kComposeShare = 0.3;

// Bands may take up to this share of the frame's own bytes beyond it (band_layout.h).
constexpr uint64_t kSpareShare = 2;

// The rows of 16-bit samples the module's blur holds: the 2r before a strip of 16 and the
// strip, in whole strips.
int32_t BlurRowsHeld(int32_t radius) { return radius > 0 ? (2 * radius + 16 + 15) / 16 * 16 : 0; }

// The part of world a span covers, as a world of its own: the same rows, fewer columns, or
// fewer rows.
PixelWorld View(const PixelWorld& world, BandAxis axis, BandSpan span) {
  PixelWorld v = world;
  auto* data = static_cast<uint8_t*>(world.data);
  if (axis == BandAxis::Columns) {
    v.data = data + size_t(span.begin) * 4;
    v.width = span.length();
  } else {
    v.data = data + size_t(span.begin) * size_t(world.rowBytes);
    v.height = span.length();
  }
  v.extent = {0, 0, v.width, v.height};
  return v;
}

// A band's own pixels from the world it was rendered in (which starts at world) into output.
void CopyOwn(const PixelWorld& from, BandAxis axis, BandSpan own, BandSpan world, PixelWorld& output) {
  auto* out = static_cast<uint8_t*>(output.data);
  const auto* in = static_cast<const uint8_t*>(from.data);
  const int32_t skip = own.begin - world.begin;
  if (axis == BandAxis::Columns) {
    for (int32_t y = 0; y < output.height; ++y)
      std::memcpy(out + size_t(y) * size_t(output.rowBytes) + size_t(own.begin) * 4,
                  in + size_t(y) * size_t(from.rowBytes) + size_t(skip) * 4, size_t(own.length()) * 4);
  } else {
    for (int32_t y = own.begin; y < own.end; ++y)
      std::memcpy(out + size_t(y) * size_t(output.rowBytes), in + size_t(y - world.begin) * size_t(from.rowBytes),
                  size_t(output.width) * 4);
  }
}

}  // namespace

struct FrameBands::Band {
  explicit Band(const hostsim::Module& module) : session(host, module) {}
  hostsim::Host host;
  hostsim::Session session;
  // The worlds of this piece's bands apart, host's, kept for the next frame of the shape
  // (their memory goes straight back when freed, never to a thread's keeping).
  std::vector<PixelWorld*> apart;
  // The world this worker renders tiles in, kept alike.
  PixelWorld* tile = nullptr;
  void Keep(size_t count, bool keepTile = false) {
    for (size_t i = count; i < apart.size(); ++i) host.FreeWorld(apart[i]);
    apart.resize(std::min(count, apart.size()));
    if (!keepTile) {
      host.FreeWorld(tile);
      tile = nullptr;
    }
  }
};

// One frame's bands: what they share while they render.
struct FrameBands::Run {
  Run(const BandLayout& l, hostsim::Host& c, PixelWorld* lw, const hostsim::Controls& k,
      const hostsim::FrameSize& f, PixelWorld* o)
      : layout(l), caller(c), layer(lw), controls(k), frame(f), output(o) {}
  const BandLayout& layout;
  hostsim::Host& caller;
  PixelWorld* layer;
  hostsim::Controls controls;
  hostsim::RenderSettings render;
  hostsim::FrameSize frame;
  PixelWorld* output;
  double pixels = 1;  // of every band's world
  // A frame in tiles: the layout, the next tile to take, and where own pixels go (null:
  // into output).
  const TileLayout* tiles = nullptr;
  std::atomic<size_t> next{0};
  const TileSink* sink = nullptr;

  std::atomic<bool> stop{false};
  std::atomic<int64_t> progress{0};
  std::mutex mutex;  // what follows
  int64_t reported = 0;
  // A band apart is copied into the frame by whoever ends last of its render and the
  // renders in place whose margins cover its pixels.
  struct Gap {
    BandSpan own, world;
    const PixelWorld* rendered = nullptr;
    std::atomic<int> pending{1};
  };
  std::vector<std::unique_ptr<Gap>> gaps;     // in the order of the pieces apart
  std::vector<std::vector<Gap*>> covered;     // by each band in place, the gaps its world covers
  void Ended(Gap* gap) {
    if (gap->pending.fetch_sub(1, std::memory_order_acq_rel) == 1 && gap->rendered != nullptr)
      CopyOwn(*gap->rendered, layout.axis, gap->own, gap->world, *output);
  }

  size_t failedPiece = SIZE_MAX;  // the lowest piece that failed on its own
  ErrCode failedErr = 0;
  std::string failedCause;
  bool stopped = false;

  // A piece's share of the frame's progress, fed by its host's Progress and Iterate (set
  // only when the caller observes progress).
  struct Tracker {
    Run* run;
    double done = 0;     // pixels of the piece's finished bands
    double current = 0;  // pixels of the band rendering
    int64_t given = 0;   // what this piece added to run->progress
    int64_t step = -1;   // the band's progress in 1/1024, as last seen

    void Add(double pixels) {
      const int64_t now = int64_t(pixels / run->pixels * kProgressTotal);
      if (now <= given) return;
      run->progress.fetch_add(now - given);
      given = now;
      run->Report();
    }

    static void Observe(void* user, int32_t done, int32_t total) {
      auto* t = static_cast<Tracker*>(user);
      if (total <= 0) return;
      const int64_t now = std::clamp<int64_t>(int64_t(done) * 1024 / total, 0, 1024);
      if (now == t->step) return;
      t->step = now;
      t->Add(t->done + double(now) / 1024 * t->current);
    }
  };

  bool Stopping() const { return stop.load(std::memory_order_relaxed) || caller.StopRequested(); }

  // Every band's host, so that a failure stops the others at their next report.
  std::vector<hostsim::Host*> hosts;

  void Fail(size_t piece, ErrCode err, std::string cause) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (err == hostsim::kErrUserStop) {
        stopped = true;
      } else if (piece < failedPiece) {
        failedPiece = piece;
        failedErr = err;
        failedCause = std::move(cause);
      }
    }
    stop.store(true);
    for (hostsim::Host* h : hosts) h->RequestStop();
  }

  void Report() {
    if (caller.progressObserver == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t now = std::min<int64_t>(progress.load(), kProgressTotal);
    if (now <= reported) return;
    reported = now;
    caller.progressObserver(caller.progressUser, int32_t(now), kProgressTotal);
  }
};

uint64_t BandsSpareBytes(int32_t width, int32_t height) {
  return uint64_t(std::max(0, width)) * uint64_t(std::max(0, height)) * 4 / kSpareShare;
}

uint64_t TilesSpareBytes(int32_t width, int32_t height) {
  return uint64_t(std::max(0, width)) * uint64_t(std::max(0, height)) * 4 * 3 / 2;
}

FrameBands::FrameBands(const hostsim::Module& module, int threads, bool tiles)
    : module_(module), threads_(threads > 0 ? threads : hostsim::HardwareThreads()), tiles_(tiles) {}

FrameBands::~FrameBands() {
  std::string cause;
  Stop(&cause);
}

bool FrameBands::Stop(std::string* cause) {
  hostsim::Host* current = hostsim::Host::Current();
  bool ok = true;
  for (const std::unique_ptr<Band>& b : bands_) {
    b->Keep(0);
    if (b->session.setUp) {
      if (ErrCode err = b->session.GlobalSetdown()) {
        if (ok) *cause = "global setdown failed: " + ModuleMessage(b->host, err);
        ok = false;
      }
    }
    if (ok && (!b->host.NothingLive() || b->host.LiveStringTables() != 0)) {
      *cause = "the module left " + std::to_string(b->host.LiveHandles()) + " handles, " +
               std::to_string(b->host.LiveWorlds()) + " worlds and " +
               std::to_string(b->host.LiveStringTables()) + " string tables with a band's host";
      ok = false;
    }
    if (current == &b->host) current = nullptr;
  }
  bands_.clear();
  if (current != nullptr) current->Activate();
  return ok;
}

void FrameBands::Release() {
  for (const std::unique_ptr<Band>& b : bands_) b->Keep(0);
}

int FrameBands::LiveHandles() const {
  int n = 0;
  for (const std::unique_ptr<Band>& b : bands_) n += b->host.LiveHandles();
  return n;
}

int FrameBands::LiveWorlds() const {
  int n = 0;
  for (const std::unique_ptr<Band>& b : bands_) n += b->host.LiveWorlds();
  return n;
}

int FrameBands::LiveStringTables() const {
  int n = 0;
  for (const std::unique_ptr<Band>& b : bands_) n += b->host.LiveStringTables();
  return n;
}

int FrameBands::OwnedWorlds() const {
  int n = 0;
  for (const std::unique_ptr<Band>& b : bands_) n += b->host.OwnedWorlds();
  return n;
}

bool FrameBands::Ready(size_t count, std::string* cause) {
  while (bands_.size() < count) {
    auto band = std::make_unique<Band>(module_);
    band->host.hugePageHandles = false;  // of the blur's buffers each band touches a ring only
    if (!StartEffect(band->session, cause)) return false;
    bands_.push_back(std::move(band));
  }
  return true;
}

// Frame setup and render of the part of the frame from (left, top) that view holds, on a
// piece's own session.
ErrCode FrameBands::RenderAt(hostsim::Session& session, Run& run, PixelWorld* view, int32_t left, int32_t top) {
  session.host.ForgetLogs();
  ClearModuleMessage(session.host);
  hostsim::FrameSize setup;
  ErrCode err = session.FrameSetup(run.layer, run.controls, run.render, &setup);
  if (err != 0) return err;
  // The world placed where it lies in the frame.
  const hostsim::FrameSize placed{view->width, view->height, run.frame.originX - left, run.frame.originY - top};
  return session.Render(run.layer, run.controls, run.render, placed, view);
}

void FrameBands::RenderPiece(Run& run, size_t piece) {
  Band& b = *bands_[piece];
  hostsim::Host& host = b.host;
  const BandLayout& layout = run.layout;
  const bool inPlace = piece < layout.inPlace.size();
  const std::vector<BandSpan> own =
      inPlace ? std::vector<BandSpan>{layout.inPlace[piece]} : layout.apart[piece - layout.inPlace.size()];
  // The gaps of this piece: those before it in the pieces apart come first.
  size_t firstGap = 0;
  for (size_t j = 0; !inPlace && j < piece - layout.inPlace.size(); ++j) firstGap += layout.apart[j].size();
  Run::Tracker tracker{&run};
  if (run.caller.progressObserver != nullptr) {
    host.progressObserver = Run::Tracker::Observe;
    host.progressUser = &tracker;
  }
  if (beforePiece) beforePiece(piece, host);

  const bool columns = layout.axis == BandAxis::Columns;
  bool ok = true;
  for (size_t k = 0; k < own.size() && ok; ++k) {
    const BandSpan world = layout.WorldOf(own[k]);
    PixelWorld view;
    if (inPlace) {
      view = View(*run.output, layout.axis, world);
    } else {
      // A world of the band's own: the last frame's when it has the size.
      const int32_t w = columns ? world.length() : layout.cross, h = columns ? layout.cross : world.length();
      if (b.apart.size() <= k) b.apart.resize(k + 1, nullptr);
      PixelWorld*& own = b.apart[k];
      if (own != nullptr && (own->width != w || own->height != h)) {
        host.FreeWorld(own);
        own = nullptr;
      }
      // Small pages: a huge page's rounding would be as much again as some gaps.
      if (own == nullptr) own = host.MakeWorld(w, h, false, 0, false, false);
      if (own == nullptr) {
        run.Fail(piece, kErrOutOfMemory,
                 "the host cannot hold a band of " + std::to_string(w) + "x" + std::to_string(h) + " pixels");
        break;
      }
      view = *own;
    }
    if (run.Stopping()) {
      run.Fail(piece, hostsim::kErrUserStop, {});
      break;
    }
    tracker.current = double(world.length()) * layout.cross;
    tracker.step = -1;
    const ErrCode err = RenderAt(b.session, run, &view, columns ? world.begin : 0, columns ? 0 : world.begin);
    if (err != 0) {
      run.Fail(piece, err, ModuleMessage(host, err));
      ok = false;
    } else if (inPlace) {
      for (Run::Gap* gap : run.covered[piece]) run.Ended(gap);
    } else {
      Run::Gap* gap = run.gaps[firstGap + k].get();
      gap->rendered = b.apart[k];
      run.Ended(gap);
    }
    tracker.done += tracker.current;
    tracker.current = 0;
    tracker.Add(tracker.done);
  }
  host.progressObserver = nullptr;
  host.progressUser = nullptr;
}

void FrameBands::RenderTiles(Run& run, size_t worker) {
  Band& b = *bands_[worker];
  hostsim::Host& host = b.host;
  const TileLayout& layout = *run.tiles;
  Run::Tracker tracker{&run};
  if (run.caller.progressObserver != nullptr) {
    host.progressObserver = Run::Tracker::Observe;
    host.progressUser = &tracker;
  }
  for (size_t tile = run.next++; tile < layout.Tiles(); tile = run.next++) {
    if (run.Stopping()) {
      run.Fail(tile, hostsim::kErrUserStop, {});
      break;
    }
    if (beforePiece) beforePiece(tile, host);
    const TileRect own = layout.Tile(tile);
    const TileRect world = layout.WorldOf(own);
    PixelWorld view = *b.tile;
    view.width = world.width();
    view.height = world.height();
    view.extent = {0, 0, view.width, view.height};
    tracker.current = double(world.width()) * world.height();
    tracker.step = -1;
    const ErrCode err = RenderAt(b.session, run, &view, world.left, world.top);
    if (err != 0) {
      run.Fail(tile, err, ModuleMessage(host, err));
      break;
    }
    if (run.sink != nullptr) {
      (*run.sink)(view, world, own);
    } else {
      auto* out = static_cast<uint8_t*>(run.output->data);
      const auto* in = static_cast<const uint8_t*>(view.data);
      for (int32_t y = own.top; y < own.bottom; ++y)
        std::memcpy(out + size_t(y) * size_t(run.output->rowBytes) + size_t(own.left) * 4,
                    in + size_t(y - world.top) * size_t(view.rowBytes) + size_t(own.left - world.left) * 4,
                    size_t(own.width()) * 4);
    }
    tracker.done += tracker.current;
    tracker.current = 0;
    tracker.Add(tracker.done);
  }
  host.progressObserver = nullptr;
  host.progressUser = nullptr;
}

FramePlan FrameBands::Plan(const hostsim::FrameSize& frame, const FrameSettings& settings, bool sink) const {
  const int32_t margin =
      std::max(0, BandMargin(settings.controls, settings.quality, settings.downsample) - marginShortfall);
  FramePlan plan;
  if (forcedTiles) {
    plan.tiles = EvenTiles(frame.width, frame.height, margin, forcedTiles->tileWidth, forcedTiles->tileHeight,
                           forcedTiles->workers);
    plan.useTiles = plan.tiles.Tiles() > 1;
    return plan;
  }
  if (forced) {
    plan.bands = EvenBands(frame.width, frame.height, margin, forced->axis, forced->bandLength, forced->apartPieces);
    return plan;
  }
  const int threads = std::min(threads_, 1 + hostsim::IdleThreads());
  const int32_t blurRows = BlurRowsHeld(BandBlurRadius(settings.controls, settings.downsample));
  const PlanFrom from{frame.width, frame.height, margin, blurRows, threads, sink};
  if (from == lastFrom_) return lastPlan_;
  plan.bands = PlanBands(frame.width, frame.height, margin, threads, BandsSpareBytes(frame.width, frame.height),
                         blurRows);
  lastFrom_ = from;
  lastPlan_ = plan;
  if (!tiles_ || threads < 2 || int64_t(frame.width) * frame.height < kMinBandedPixels) return plan;
  const TileLayout tiles =
      PlanTiles(frame.width, frame.height, margin, threads, TilesSpareBytes(frame.width, frame.height));
  // Bands (or one piece) leave the frame to be passed over again; tiles hand it on as they go.
  const double pixels = double(frame.width) * double(frame.height);
  const double again = sink ? kComposeShare * pixels / threads : 0;
  if (tiles.Tiles() > 1 && tiles.time < plan.bands.time + again &&
      tiles.time < OnePieceTime(frame.width, frame.height, threads) * kGainNeeded) {
    plan.tiles = tiles;
    plan.useTiles = true;
  }
  lastPlan_ = plan;
  return plan;
}

bool FrameBands::Start(size_t workers, hostsim::Host& caller, ErrCode* err, std::string* cause) {
  if (!Ready(workers, cause)) {
    caller.Activate();
    *err = kErrBadState;
    return false;
  }
  for (size_t i = 0; i < workers; ++i) {
    hostsim::Host& host = bands_[i]->host;
    host.poisonNewMemory = caller.poisonNewMemory;
    host.serviceThreads = caller.serviceThreads;
    host.cosFn = caller.cosFn;
    host.sinFn = caller.sinFn;
    if (host.translations != caller.translations) host.translations = caller.translations;
    host.StopAtProgress(0);  // withdraws a stop an earlier frame was asked for
    host.FollowStops(&caller);
  }
  return true;
}

bool FrameBands::Render(hostsim::Host& caller, PixelWorld* layer, const FrameSettings& settings,
                        const hostsim::FrameSize& frame, PixelWorld* output, ErrCode* err, std::string* cause) {
  return Render(Plan(frame, settings, false), caller, layer, settings, frame, output, nullptr, err, cause);
}

bool FrameBands::Render(const FramePlan& plan, hostsim::Host& caller, PixelWorld* layer,
                        const FrameSettings& settings, const hostsim::FrameSize& frame, PixelWorld* output,
                        const TileSink* sink, ErrCode* err, std::string* cause) {
  if (plan.OnePiece()) {
    lastPieces_ = 1;
    Release();
    return false;
  }
  const BandLayout& layout = plan.bands;
  Run run(layout, caller, layer, settings.controls, frame, output);
  run.render.quality = settings.quality;
  run.render.dsxNum = run.render.dsyNum = 1;
  run.render.dsxDen = run.render.dsyDen = uint32_t(std::max(1, settings.downsample));
  if (plan.useTiles) {
    const TileLayout& tiles = plan.tiles;
    const size_t workers = size_t(std::max(1, tiles.workers));
    lastPieces_ = tiles.Tiles();
    if (!Start(workers, caller, err, cause)) return true;
    // Each worker's world holds the largest tile's: the last frame's when it has that size.
    const TileRect largest = tiles.LargestWorld();
    for (size_t i = 0; i < bands_.size(); ++i) {
      Band& b = *bands_[i];
      const bool fits = b.tile != nullptr && b.tile->width == largest.width() && b.tile->height == largest.height();
      b.Keep(0, i < workers && fits);
      // Small pages, whole pixels written by every render: nothing to clear.
      if (i < workers && b.tile == nullptr)
        b.tile = b.host.MakeWorld(largest.width(), largest.height(), false, 0, false, false, false);
      if (i < workers && b.tile == nullptr) {
        caller.Activate();
        *err = kErrOutOfMemory;
        *cause = "the host cannot hold a tile of " + std::to_string(largest.width()) + "x" +
                 std::to_string(largest.height()) + " pixels";
        return true;
      }
    }
    // A tile's host services stay on its thread: every worker renders tiles of its own.
    for (size_t i = 0; i < workers; ++i) bands_[i]->host.serviceThreads = 1;
    for (size_t i = 0; i < workers; ++i) run.hosts.push_back(&bands_[i]->host);
    run.tiles = &tiles;
    run.sink = sink;
    double pixels = 0;
    for (size_t i = 0; i < tiles.Tiles(); ++i) {
      const TileRect w = tiles.WorldOf(tiles.Tile(i));
      pixels += double(w.width()) * w.height();
    }
    run.pixels = std::max(1.0, pixels);
    hostsim::RunPieces(int64_t(workers), int(workers), [&](int64_t i) { RenderTiles(run, size_t(i)); });
  } else {
    const size_t pieces = layout.Pieces();
    lastPieces_ = pieces;
    if (!Start(pieces, caller, err, cause)) return true;
    for (size_t i = 0; i < pieces; ++i) run.hosts.push_back(&bands_[i]->host);
    run.covered.resize(layout.inPlace.size());
    for (size_t j = 0; j < layout.apart.size(); ++j) {
      for (const BandSpan& own : layout.apart[j]) {
        auto gap = std::make_unique<Run::Gap>();
        gap->own = own;
        gap->world = layout.WorldOf(own);
        for (size_t i = 0; i < layout.inPlace.size(); ++i) {
          const BandSpan w = layout.WorldOf(layout.inPlace[i]);
          if (w.begin < own.end && own.begin < w.end) {
            gap->pending.fetch_add(1);
            run.covered[i].push_back(gap.get());
          }
        }
        run.gaps.push_back(std::move(gap));
      }
    }
    double pixels = 0;
    for (const BandSpan& s : layout.inPlace) pixels += double(layout.WorldOf(s).length()) * layout.cross;
    for (const std::vector<BandSpan>& piece : layout.apart)
      for (const BandSpan& s : piece) pixels += double(layout.WorldOf(s).length()) * layout.cross;
    run.pixels = std::max(1.0, pixels);
    hostsim::RunPieces(int64_t(pieces), int(pieces), [&](int64_t i) { RenderPiece(run, size_t(i)); });
  }
  caller.Activate();
  for (hostsim::Host* h : run.hosts) h->FollowStops(nullptr);
  // What this frame's pieces used stays for the next frame; the rest goes.
  for (size_t i = 0; i < bands_.size(); ++i) {
    const bool apart = !plan.useTiles && i >= layout.inPlace.size() && i < layout.Pieces();
    const bool tile = plan.useTiles && i < size_t(std::max(1, plan.tiles.workers));
    bands_[i]->Keep(apart ? layout.apart[i - layout.inPlace.size()].size() : 0, tile);
  }

  if (run.failedPiece != SIZE_MAX) {
    *err = run.failedErr;
    *cause = run.failedCause;
  } else if (run.stopped) {
    *err = hostsim::kErrUserStop;
    *cause = "code " + std::to_string(hostsim::kErrUserStop);
  } else {
    *err = 0;
    run.progress.store(kProgressTotal);
    run.Report();
  }
  return true;
}

}  // namespace shadowfx
