// The render action: the window cut into tiles over the host's threads (its multithread
// suite), each tile rendered by the module through a session of its own as the frame's
// render cut to the tile grown by the reach the shadow's blur and shift need, then drawn
// into the host's output image in its depth.
#include <algorithm>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "effect/effect_setup.h"
#include "effect/tile_layout.h"
#include "ofx/actions.h"
#include "ofx/effect_slots.h"
#include "ofx/image_pixels.h"
#include "ofx/instance.h"

namespace shadowfx_ofx {
namespace {

using shadowfx::TileRect;

// An image fetched from a clip, released on every way out.
struct HeldImage {
  OfxPropertySetHandle handle = nullptr;
  HeldImage() = default;
  HeldImage(const HeldImage&) = delete;
  HeldImage& operator=(const HeldImage&) = delete;
  ~HeldImage() {
    if (handle != nullptr) Suites().effect->clipReleaseImage(handle);
  }
};

// One render's work, shared by the threads that take its tiles.
struct RenderJob {
  OfxImageEffectHandle effect = nullptr;
  const FrameLayout* layout = nullptr;
  const ImageView* source = nullptr;  // null: no layer (an unconnected or empty source)
  const ImageView* out = nullptr;
  TileRect own;                        // the window's part of the frame
  shadowfx::TileLayout tiles;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> aborted{false};
  std::mutex lock;
  std::string failure;  // the first tile's that failed

  bool Abort() {
    if (aborted.load()) return true;
    if (Suites().effect->abort(effect) != 0) {
      aborted = true;
      stop = true;
    }
    return aborted.load();
  }
  void Fail(const std::string& cause) {
    std::lock_guard<std::mutex> hold(lock);
    if (failure.empty()) failure = cause;
    stop = true;
  }
};

struct Watch {
  RenderJob* job;
  hostsim::Host* host;
};

// The module reports progress per row: the host's abort, or another tile's failure, stops it there.
void Observe(void* user, int32_t, int32_t) {
  Watch* w = static_cast<Watch*>(user);
  if (w->job->stop.load() || w->job->Abort()) w->host->RequestStop();
}

// The tile own (rows and columns of the frame) through the slot.
bool RenderTile(EffectSlot& slot, RenderJob& job, const TileRect& own, std::string* cause) {
  const Placement& place = job.layout->place;
  const TileRect world = place.WorldOf(own);
  TileRect under = job.source != nullptr ? place.LayerUnder(world) : TileRect{};
  const bool none = under.width() <= 0 || under.height() <= 0;
  // With nothing of the layer under the tile, one transparent pixel casts no shadow.
  if (none) under = {0, 0, 1, 1};
  PixelWorld* layer = slot.World(&slot.layer, &slot.layerView, under.width(), under.height());
  PixelWorld* output = slot.World(&slot.output, &slot.outputView, world.width(), world.height());
  if (layer == nullptr || output == nullptr) {
    *cause = "out of memory";
    return false;
  }
  if (none) std::memset(layer->data, 0, 4);
  else FillLayerWorld(*job.source, place, under, layer);

  hostsim::Session& session = *slot.session;
  const FrameLayout& layout = *job.layout;
  shadowfx::ClearModuleMessage(slot.host);
  hostsim::FrameSize setup;
  PixelWorld whole{};
  whole.width = place.layer.Width();
  whole.height = place.layer.Height();
  whole.rowBytes = whole.width * 4;
  whole.extent = {0, 0, whole.width, whole.height};
  ErrCode err = session.FrameSetup(&whole, layout.controls, layout.scale.render, &setup);
  // The layer world placed where its pixels lie in the frame, the output where the tile's
  // world lies.
  const hostsim::FrameSize placed{world.width(), world.height(), place.frame.originX + under.left - world.left,
                                  place.frame.originY + under.top - world.top};
  if (err == 0) err = session.Render(layer, layout.controls, layout.scale.render, placed, output);
  if (err != 0) {
    *cause = err == hostsim::kErrUserStop ? std::string() : shadowfx::ModuleMessage(slot.host, err);
    return false;
  }
  ComposeTile(*output, world, own, place.composite ? job.source : nullptr, place, *job.out);
  return true;
}

void RenderTiles(unsigned, unsigned, void* arg) {
  RenderJob& job = *static_cast<RenderJob*>(arg);
  try {
    std::string cause;
    std::unique_ptr<EffectSlot> slot = Slots().Take(&cause);
    if (!slot) {
      job.Fail(cause);
      return;
    }
    Watch watch{&job, &slot->host};
    slot->host.progressObserver = Observe;
    slot->host.progressUser = &watch;
    for (size_t i = job.next++; i < job.tiles.Tiles() && !job.stop.load(); i = job.next++) {
      if (job.Abort()) break;
      TileRect own = job.tiles.Tile(i);
      own = {own.left + job.own.left, own.top + job.own.top, own.right + job.own.left, own.bottom + job.own.top};
      if (!RenderTile(*slot, job, own, &cause)) {
        if (!cause.empty()) job.Fail(cause);
        else job.stop = true;
        break;
      }
    }
    Slots().Give(std::move(slot));
  } catch (...) {
    job.Fail("out of memory");
  }
}

// The grid for a window of this size (one tile when cutting does not pay). A host renders
// window after window of one shape, and weighing every cut takes milliseconds on a machine
// of many cores: the last plan is kept.
shadowfx::TileLayout PlanFor(int32_t width, int32_t height, int32_t margin, int threads) {
  struct Key {
    int32_t width = -1, height = -1, margin = -1;
    int threads = -1;
    bool operator==(const Key&) const = default;
  };
  static std::mutex lock;
  static Key lastKey;
  static shadowfx::TileLayout last;
  const Key key{width, height, margin, threads};
  {
    std::lock_guard<std::mutex> hold(lock);
    if (key == lastKey) return last;
  }
  shadowfx::TileLayout plan = shadowfx::PlanTiles(width, height, margin, threads, uint64_t(1) << 31);
  std::lock_guard<std::mutex> hold(lock);
  lastKey = key;
  last = plan;
  return plan;
}

// The clip's image, held only when the host says it handed one over.
OfxStatus Fetch(OfxImageClipHandle clip, OfxTime time, HeldImage* image) {
  OfxPropertySetHandle handle = nullptr;
  const OfxStatus status = Suites().effect->clipGetImage(clip, time, nullptr, &handle);
  if (status != ofx::kOfxStatOK) return status;
  image->handle = handle;
  return handle != nullptr ? ofx::kOfxStatOK : ofx::kOfxStatFailed;
}

// A host out of memory, or one that cannot say what went wrong: the render ends with its
// status.
bool Fatal(OfxStatus fetched) { return fetched == ofx::kOfxStatErrMemory || fetched == ofx::kOfxStatErrFatal; }

OfxStatus Failed(Instance& instance, const std::string& text, OfxStatus status = ofx::kOfxStatFailed) {
  TellFailure(instance, text);
  return status;
}

}  // namespace

OfxStatus Render(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  Instance* instance = InstanceOf(effect);
  if (instance == nullptr) return ofx::kOfxStatErrBadHandle;
  const Props in(inArgs);
  const FrameQuery query = QueryOf(in);
  int w[4] = {0, 0, 0, 0};
  if (!in.Ints(ofx::kOfxImageEffectPropRenderWindow, w, 4)) return ofx::kOfxStatFailed;
  const PixelRect window{w[0], w[1], w[2], w[3]};

  FrameLayout layout;
  std::string cause;
  {
    std::unique_ptr<EffectSlot> slot = Slots().Take(&cause);
    const bool laid = slot && LayOut(*instance, query, *slot, &layout, &cause);
    Slots().Give(std::move(slot));
    if (!laid) return Failed(*instance, "Drop Shadow: " + cause);
  }
  if (!layout.Fits()) return Failed(*instance, layout.LimitMessage());

  HeldImage outImage;
  ImageView out;
  // Without an output image there is nothing to draw into, whatever the reason.
  if (const OfxStatus s = Fetch(instance->output, query.time, &outImage); s != ofx::kOfxStatOK)
    return Fatal(s) ? s : ofx::kOfxStatFailed;
  if (!DescribeImage(Props(outImage.handle), &out, &cause) || out.components != 4)
    return Failed(*instance, "Drop Shadow: " + (cause.empty() ? std::string("the output image is not RGBA") : cause),
                  ofx::kOfxStatErrImageFormat);
  const Placement& place = layout.place;
  const PixelRect own = Intersect(Intersect(window, place.FrameRect()), out.bounds);
  ClearOutside(out, window, own);
  if (own.Empty()) {
    ForgetFailure(*instance);
    return ofx::kOfxStatOK;
  }

  // A source image that is not there is transparent black, as the reference says.
  HeldImage sourceImage;
  ImageView source;
  const OfxStatus fetched = Fetch(instance->source, query.time, &sourceImage);
  if (Fatal(fetched)) return fetched;
  const bool haveSource = fetched == ofx::kOfxStatOK;
  if (haveSource && !DescribeImage(Props(sourceImage.handle), &source, &cause))
    return Failed(*instance, "Drop Shadow: " + cause, ofx::kOfxStatErrImageFormat);

  RenderJob job;
  job.effect = effect;
  job.layout = &layout;
  job.source = haveSource ? &source : nullptr;
  job.out = &out;
  job.own = place.ToFrame(own);
  // Without the multithread suite, or on a thread it spawned (which may not spawn more),
  // the render runs on the calling thread.
  const OfxMultiThreadSuiteV1* threads = Suites().threads;
  unsigned cpus = 1;
  if (threads == nullptr || threads->multiThreadNumCPUs(&cpus) != ofx::kOfxStatOK || cpus < 1 ||
      threads->multiThreadIsSpawnedThread())
    cpus = 1;
  const int32_t ownW = job.own.width(), ownH = job.own.height();
  job.tiles = PlanFor(ownW, ownH, place.margin, int(cpus));
  const unsigned workers = unsigned(std::clamp(job.tiles.workers, 1, int(cpus)));
  if (workers >= 2) threads->multiThread(RenderTiles, workers, &job);
  // Whatever the host's threads left (none ran, or some, before it gave up) is done here.
  if (!job.stop.load() && job.next.load() < job.tiles.Tiles()) RenderTiles(0, 1, &job);
  if (job.aborted.load()) return ofx::kOfxStatFailed;
  if (!job.failure.empty()) return Failed(*instance, "Drop Shadow: " + job.failure);
  ForgetFailure(*instance);
  return ofx::kOfxStatOK;
}

}  // namespace shadowfx_ofx
