// The preview's renders: one thread with its own host and effect session renders one
// request at a time. A newer preview request supersedes the one waiting and stops the one
// rendering, so no backlog builds up; a save is never superseded.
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
#include "effect/frame_step.h"
#include "hostsim/module.h"

namespace shadowfx {

class PreviewRenderer {
 public:
  struct Result {
    // Busy: too many saves waiting already.
    enum class Status { Done, Superseded, Failed, Stopped, Busy };
    Status status = Status::Stopped;
    std::string png;  // Done: the file shadowfx render writes for the same settings
    hostsim::FrameSize frame;
    double renderMs = 0;  // frame setup, render, background and composite
    double encodeMs = 0;
    std::string message;  // Failed: the module's message
  };

  // Called on the render thread before each render, with the host it renders through
  // (a test arms the host's faults with it).
  using HostHook = std::function<void(hostsim::Host&)>;

  // threads: how many the host's services and the PNG encoding may use.
  PreviewRenderer(const hostsim::Module& module, RgbaImage layer, int threads,
                  HostHook beforeRender = {});
  ~PreviewRenderer();
  PreviewRenderer(const PreviewRenderer&) = delete;
  PreviewRenderer& operator=(const PreviewRenderer&) = delete;

  // Starts the thread and the effect on it. False with *cause set when the module cannot
  // be set up.
  bool Start(std::string* cause);
  // The controls the module declared and their defaults (after Start).
  const std::vector<ParamDef>& declared() const { return declared_; }
  const hostsim::Controls& defaults() const { return defaults_; }

  // Blocks until the job is rendered, superseded or the renderer stopped.
  Result Render(const FrameSettings& settings, Compression compression, bool supersedable);

  // Ends every waiting job and the thread; the effect is set down. False with *cause set
  // when the module failed to set down or left host memory behind.
  bool Stop(std::string* cause);

 private:
  struct Job;
  struct Layer;
  void Work();
  void RenderJob(hostsim::Session& session, Job& job);
  const Layer& LayerAt(hostsim::Host& host, int32_t factor);

  const hostsim::Module& module_;
  const RgbaImage layer_;
  const int threads_;
  const HostHook beforeRender_;
  std::vector<ParamDef> declared_;
  hostsim::Controls defaults_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<Job> preview_;             // the one preview waiting
  std::vector<std::shared_ptr<Job>> saves_;  // in order
  std::shared_ptr<Job> running_;
  hostsim::Host* host_ = nullptr;  // the thread's, while it runs
  uint64_t sequence_ = 0;
  bool startDone_ = false;
  bool stopping_ = false;
  std::string endCause_;
  std::thread thread_;

  std::vector<std::unique_ptr<Layer>> layers_;  // the thread's own, by downsample factor
};

}  // namespace shadowfx
