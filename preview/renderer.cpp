#include "preview/renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "effect/controls.h"
#include "effect/downsample_limit.h"
#include "effect/effect_setup.h"
#include "effect/frame_bands.h"
#include "effect/frame_size.h"
#include "effect/layer_pixels.h"

namespace shadowfx {
namespace {

// Downsampled layers kept for reuse: the page asks for a few factors while dragging.
constexpr size_t kLayersKept = 4;
// Requests waiting at once, by kind; more are refused rather than queued without end. A
// page has at most one waiting, so these bound the server's threads held by renders too.
constexpr size_t kSavesQueued = 4;
constexpr size_t kLoneQueued = 4;   // previews of no page
constexpr size_t kPagesQueued = 8;  // pages with a preview waiting

}  // namespace

struct PreviewRenderer::Job {
  FrameSettings settings;
  Compression compression = Compression::Default;
  bool supersedable = true;
  std::string page;
  // Supersedes and may be superseded by the same page's previews.
  bool paged() const { return supersedable && !page.empty(); }
  bool done = false;
  Result result;
};

struct PreviewRenderer::Layer {
  int32_t factor;
  RgbaImage image;
  PixelWorld* world;
};

PreviewRenderer::PreviewRenderer(const hostsim::Module& module, RgbaImage layer, int threads,
                                 HostHook beforeRender, FrameAdmission admit)
    : module_(module),
      layer_(std::move(layer)),
      threads_(threads),
      beforeRender_(std::move(beforeRender)),
      admit_(std::move(admit)) {}

PreviewRenderer::~PreviewRenderer() {
  std::string cause;
  Stop(&cause);
}

bool PreviewRenderer::Start(std::string* cause) {
  thread_ = std::thread([this] { Work(); });
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return startDone_; });
  if (host_ == nullptr) *cause = endCause_;
  return host_ != nullptr;
}

void PreviewRenderer::Work() {
  hostsim::Host host;
  host.Activate();
  // Nothing reads what the host would otherwise fill new memory with; it costs time.
  host.poisonNewMemory = false;
  host.serviceThreads = threads_;
  std::string cause;
  bool ok = true;
  {
    hostsim::Session session(host, module_);
    // A large frame goes in bands on the idle cores.
    FrameBands bands(module_, threads_);
    std::vector<hostsim::Registration> registrations;
    if (ErrCode err = session.Register(&registrations)) {
      cause = "registration failed: code " + std::to_string(err);
      ok = false;
    } else if (registrations.empty()) {
      cause = "registers no effect";
      ok = false;
    } else if (!StartEffect(session, &cause) || !CheckDeclarations(host.params, &cause)) {
      ok = false;
    }
    {
      std::lock_guard lock(mutex_);
      if (ok) {
        declared_ = host.params;
        defaults_ = session.DeclaredDefaults();
        host_ = &host;
      } else {
        endCause_ = cause.empty() ? "cannot start" : cause;
      }
      startDone_ = true;
    }
    wake_.notify_all();
    while (ok) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_) break;
        job = waiting_.front();
        waiting_.erase(waiting_.begin());
        running_ = job;
        // A stop asked for an earlier job must not end this one.
        host.StopAtProgress(0);
      }
      if (beforeRender_) beforeRender_(host);
      RenderJob(session, bands, *job);
      {
        std::lock_guard lock(mutex_);
        running_.reset();
        if (stopping_ && job->result.status == Result::Status::Superseded)
          job->result.status = Result::Status::Stopped;
        job->done = true;
      }
      wake_.notify_all();
    }
    for (const std::unique_ptr<Layer>& layer : layers_) host.FreeWorld(layer->world);
    layers_.clear();
    std::string bandsCause;
    if (!bands.Stop(&bandsCause) && ok) cause = bandsCause;
    if (ok && session.setUp) {
      if (ErrCode err = session.GlobalSetdown())
        if (cause.empty()) cause = "global setdown failed: " + ModuleMessage(host, err);
    }
  }
  if (ok && cause.empty() && (!host.NothingLive() || host.LiveStringTables() != 0))
    cause = "the module left " + std::to_string(host.LiveHandles()) + " handles, " +
            std::to_string(host.LiveWorlds()) + " worlds and " +
            std::to_string(host.LiveStringTables()) + " string tables behind";
  std::lock_guard lock(mutex_);
  host_ = nullptr;
  if (ok) endCause_ = cause;
}

bool PreviewRenderer::DemandAt(hostsim::Session& session, const FrameSettings& settings, int32_t factor,
                                FrameDemand* demand, ErrCode* err) const {
  demand->layerWidth = (layer_.width + factor - 1) / factor;
  demand->layerHeight = (layer_.height + factor - 1) / factor;
  FrameSettings at = settings;
  at.downsample = factor;
  hostsim::FrameSize size;
  if (!FrameSizeOf(session, demand->layerWidth, demand->layerHeight, at, &size, err)) return false;
  demand->frameWidth = size.width;
  demand->frameHeight = size.height;
  demand->composite = settings.composite;
  demand->flattened = settings.composite || settings.background.has_value();
  demand->threads = threads_;
  return true;
}

const PreviewRenderer::Layer& PreviewRenderer::LayerAt(hostsim::Host& host, int32_t factor) {
  for (size_t i = 0; i < layers_.size(); ++i) {
    if (layers_[i]->factor != factor) continue;
    // Most recently used last.
    std::unique_ptr<Layer> hit = std::move(layers_[i]);
    layers_.erase(layers_.begin() + long(i));
    layers_.push_back(std::move(hit));
    return *layers_.back();
  }
  if (layers_.size() >= kLayersKept) {
    host.FreeWorld(layers_.front()->world);
    layers_.erase(layers_.begin());
  }
  auto layer = std::make_unique<Layer>();
  layer->factor = factor;
  layer->image = Downsample(layer_, factor, host.serviceThreads);
  layer->world = MakeLayerWorld(host, layer->image);
  layers_.push_back(std::move(layer));
  return *layers_.back();
}

void PreviewRenderer::RenderJob(hostsim::Session& session, FrameBands& bands, Job& job) {
  Result& r = job.result;
  hostsim::Host& host = session.host;
  // The frame's memory is weighed before any of its pixels exist.
  if (admit_) {
    FrameDemand demand;
    ErrCode err = 0;
    if (!DemandAt(session, job.settings, job.settings.downsample, &demand, &err)) {
      r.status = Result::Status::Failed;
      r.message = "frame setup failed: " + ModuleMessage(host, err);
      return;
    }
    if (!admit_(demand, &r.message)) {
      r.status = Result::Status::TooLarge;
      const int32_t most = MaxDownsample(layer_.width, layer_.height);
      std::string refusal;
      for (int32_t n = job.settings.downsample + 1; n <= most && r.fits == 0; ++n) {
        if (DemandAt(session, job.settings, n, &demand, &err) && admit_(demand, &refusal)) r.fits = n;
      }
      return;
    }
  }
  const Layer& layer = LayerAt(host, job.settings.downsample);
  if (layer.world == nullptr) {
    r.status = Result::Status::Failed;
    r.message = "the host cannot hold a " + std::to_string(layer.image.width) + "x" +
                std::to_string(layer.image.height) + " layer";
    return;
  }
  char* data = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  if (stream == nullptr) {
    r.status = Result::Status::Failed;
    r.message = "out of memory";
    return;
  }
  // A newer request stops the encoding too.
  const RowProgress goOn = [&host](int64_t, int64_t) { return !host.StopRequested(); };
  // The layer's own offset carries into the file, as in a render of the same layer.
  LayerPlace place;
  if (layer_.hasOffset) place = {layer_.offsetX, layer_.offsetY};
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const FrameImage frame = RenderFrameStep(session, layer.world, layer.image, job.settings, place, &bands);
  const auto encodeStart = Clock::now();
  bool written = false;
  std::string cause = frame.cause;
  if (frame.ok()) {
    PngWriteOptions write;
    write.compression = job.compression;
    write.threads = threads_;
    write.opaque = frame.opaque;
    write.progress = goOn;
    written = WritePng(stream, ViewOf(frame), write, &cause);
  }
  const bool closed = std::fclose(stream) == 0;
  if (frame.err == 0 && written && closed) r.png.assign(data, size);
  std::free(data);
  r.frame = frame.frame;
  r.renderMs = std::chrono::duration<double, std::milli>(encodeStart - start).count();
  r.encodeMs = std::chrono::duration<double, std::milli>(Clock::now() - encodeStart).count();
  if (host.StopRequested() && (frame.err == hostsim::kErrUserStop || !written)) {
    r.status = Result::Status::Superseded;
  } else if (frame.err != 0 || !written || !closed) {
    r.status = Result::Status::Failed;
    r.message = !closed ? "out of memory" : cause;
  } else {
    r.status = Result::Status::Done;
  }
}

const std::string& PreviewRenderer::LayerFile(std::string* cause) {
  std::lock_guard lock(layerFileMutex_);
  if (!layerFileMade_) {
    layerFileMade_ = true;
    PngImageView view;
    view.base = layer_.pixels.data();
    view.stride = size_t(layer_.width) * 4;
    view.width = layer_.width;
    view.height = layer_.height;
    PngWriteOptions write;
    write.compression = Compression::Fast;
    write.threads = threads_;
    char* data = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);
    bool written = stream != nullptr && WritePng(stream, view, write, &layerFileCause_);
    if (stream != nullptr) written = std::fclose(stream) == 0 && written;
    if (written) layerFile_.assign(data, size);
    if (!written && layerFileCause_.empty()) layerFileCause_ = "out of memory";
    std::free(data);
  }
  *cause = layerFileCause_;
  return layerFile_;
}

PreviewRenderer::Result PreviewRenderer::Render(const FrameSettings& settings, Compression compression,
                                                bool supersedable, const std::string& page) {
  auto job = std::make_shared<Job>();
  job->settings = settings;
  job->compression = compression;
  job->supersedable = supersedable;
  job->page = page;
  std::unique_lock lock(mutex_);
  if (stopping_ || host_ == nullptr) return {};
  auto sameKind = [&](const std::shared_ptr<Job>& j) {
    return j->paged() ? job->paged() : !job->paged() && j->supersedable == job->supersedable;
  };
  auto samePage = [&](const std::shared_ptr<Job>& j) { return job->paged() && j->paged() && j->page == page; };
  auto replaced = std::find_if(waiting_.begin(), waiting_.end(), samePage);
  if (replaced != waiting_.end()) {
    (*replaced)->result.status = Result::Status::Superseded;
    (*replaced)->done = true;
    *replaced = job;
  } else {
    const size_t most = job->paged() ? kPagesQueued : supersedable ? kLoneQueued : kSavesQueued;
    if (size_t(std::count_if(waiting_.begin(), waiting_.end(), sameKind)) >= most) {
      Result busy;
      busy.status = Result::Status::Busy;
      return busy;
    }
    waiting_.push_back(job);
  }
  if (running_ && samePage(running_)) host_->RequestStop();
  wake_.notify_all();
  wake_.wait(lock, [&] { return job->done; });
  return job->result;
}

size_t PreviewRenderer::Waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

bool PreviewRenderer::Stop(std::string* cause) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      *cause = endCause_;
      return endCause_.empty();
    }
    stopping_ = true;
    if (host_ != nullptr && running_) host_->RequestStop();
    auto end = [](const std::shared_ptr<Job>& job) {
      job->result = Result{};
      job->done = true;
    };
    for (const std::shared_ptr<Job>& job : waiting_) end(job);
    waiting_.clear();
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard lock(mutex_);
  // A job that was rendering when the stop came is ended too.
  *cause = endCause_;
  return endCause_.empty();
}

}  // namespace shadowfx
