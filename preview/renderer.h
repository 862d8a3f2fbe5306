// The preview's renders: one thread with its own host and effect session renders one
// request at a time (a large frame in bands on the idle cores), in the order they came. A
// page's newer preview request supersedes that page's request waiting (taking its place in
// line) and stops that page's request rendering, so no backlog builds up and no page holds
// back another; a request of no page and a save supersede nothing and are never superseded,
// and only a few may wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "png/png.h"
#include "effect/frame_bands.h"
#include "effect/frame_step.h"
#include "hostsim/module.h"

namespace shadowfx {

class PreviewRenderer {
 public:
  struct Result {
    // Busy: too many requests waiting already. TooLarge: the frame does not fit the
    // memory the preview may use.
    enum class Status { Done, Superseded, Failed, Stopped, Busy, TooLarge };
    Status status = Status::Stopped;
    std::string png;  // Done: the file shadowfx render writes for the same settings
    hostsim::FrameSize frame;
    double renderMs = 0;  // frame setup, render, background and composite
    double encodeMs = 0;
    std::string message;  // Failed: the module's message; TooLarge: the limit
    int32_t fits = 0;     // TooLarge: the smallest larger downsample whose frame fits; 0: none
  };

  // What one frame needs, known before its pixels exist: the layer as reduced and the
  // frame the module asks for it.
  struct FrameDemand {
    int32_t layerWidth = 0, layerHeight = 0;
    int32_t frameWidth = 0, frameHeight = 0;
    bool composite = false;  // the layer drawn over the shadow
    bool flattened = false;  // onto a background colour
    int threads = 1;
  };
  // True when the frame may be rendered, else false with *refusal naming the limit.
  using FrameAdmission = std::function<bool(const FrameDemand&, std::string* refusal)>;

  // Called on the render thread before each render, with the host it renders through
  // (a test arms the host's faults with it).
  using HostHook = std::function<void(hostsim::Host&)>;

  // threads: how many the host's services and the PNG encoding may use.
  PreviewRenderer(const hostsim::Module& module, RgbaImage layer, int threads,
                  HostHook beforeRender = {}, FrameAdmission admit = {});
  ~PreviewRenderer();
  PreviewRenderer(const PreviewRenderer&) = delete;
  PreviewRenderer& operator=(const PreviewRenderer&) = delete;

  // Starts the thread and the effect on it. False with *cause set when the module cannot
  // be set up.
  bool Start(std::string* cause);
  // The controls the module declared and their defaults (after Start).
  const std::vector<ParamDef>& declared() const { return declared_; }
  const hostsim::Controls& defaults() const { return defaults_; }

  // The layer as the module gets it, as a PNG file (fast compression), made on the first
  // call; from any thread. Empty with *cause set when it cannot be encoded.
  const std::string& LayerFile(std::string* cause);

  // Blocks until the job is rendered, superseded or the renderer stopped. page: the page
  // the request came from; empty for none.
  Result Render(const FrameSettings& settings, Compression compression, bool supersedable,
                const std::string& page = {});

  // Requests waiting behind the one rendering.
  size_t Waiting();

  // Ends every waiting job and the thread; the effect is set down. False with *cause set
  // when the module failed to set down or left host memory behind.
  bool Stop(std::string* cause);

 private:
  struct Job;
  struct Layer;
  void Work();
  void RenderJob(hostsim::Session& session, FrameBands& bands, Job& job);
  // What the frame of settings at factor needs; false with *err when the module cannot say.
  bool DemandAt(hostsim::Session& session, const FrameSettings& settings, int32_t factor,
                FrameDemand* demand, ErrCode* err) const;
  const Layer& LayerAt(hostsim::Host& host, int32_t factor);

  const hostsim::Module& module_;
  const RgbaImage layer_;
  const int threads_;
  const HostHook beforeRender_;
  const FrameAdmission admit_;
  std::vector<ParamDef> declared_;
  hostsim::Controls defaults_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Job>> waiting_;  // in the order they are rendered
  std::shared_ptr<Job> running_;
  hostsim::Host* host_ = nullptr;  // the thread's, while it runs
  bool startDone_ = false;
  bool stopping_ = false;
  std::string endCause_;
  std::thread thread_;

  std::vector<std::unique_ptr<Layer>> layers_;  // the thread's own, by downsample factor

  std::mutex layerFileMutex_;
  bool layerFileMade_ = false;
  std::string layerFile_, layerFileCause_;
};

}  // namespace shadowfx
