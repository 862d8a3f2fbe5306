#include "cli/render_job.h"

#include "cli/effect_setup.h"
#include "cli/interrupt.h"
#include "cli/layer.h"
#include "cli/output_file.h"
#include "cli/png_io.h"

namespace shadowfx {
namespace {

FrameOutcome Failed(const std::string& file, const std::string& cause) {
  return {FrameOutcome::Status::Failed, "shadowfx: " + file + ": " + cause};
}

FrameOutcome Interrupted() { return {FrameOutcome::Status::Interrupted, {}}; }

// Host worlds freed on every path.
class WorldGuard {
 public:
  WorldGuard(hostsim::Host& host, PixelWorld* world) : host_(host), world_(world) {}
  ~WorldGuard() { host_.FreeWorld(world_); }
  WorldGuard(const WorldGuard&) = delete;
  WorldGuard& operator=(const WorldGuard&) = delete;

 private:
  hostsim::Host& host_;
  PixelWorld* world_;
};

// The host's records of earlier frames are of no use to this program and would only grow.
void ForgetLogs(hostsim::Host& host) {
  host.progressLog.clear();
  host.copyLog.clear();
  host.iterateLog.clear();
  host.newWorldLog.clear();
  host.releaseLog.clear();
}

}  // namespace

FrameOutcome RenderFrameJob(hostsim::Session& session, const FrameJob& job,
                            const FrameSettings& settings) {
  hostsim::Host& host = session.host;
  if (interrupt::Requested()) return Interrupted();
  if (IsSameFile(job.input, job.output))
    return Failed(job.output, "is the input file; choose another output");

  RgbaImage input;
  std::string cause;
  if (!ReadPng(job.input, &input, &cause)) return Failed(job.input, cause);

  OutputFile file;
  if (!file.Open(job.output, &cause)) return Failed(job.output, cause);

  const RgbaImage layer = Downsample(input, settings.downsample);
  PixelWorld* layerWorld = MakeLayerWorld(host, layer);
  if (layerWorld == nullptr)
    return Failed(job.input, "the host cannot hold a " + std::to_string(layer.width) + "x" +
                                 std::to_string(layer.height) + " layer");
  WorldGuard layerGuard(host, layerWorld);

  hostsim::RenderSettings render;
  render.quality = settings.quality;
  render.dsxNum = render.dsyNum = 1;
  render.dsxDen = render.dsyDen = uint32_t(settings.downsample);
  ForgetLogs(host);
  ClearModuleMessage(host);
  ErrCode err = 0;
  hostsim::FrameSize frame;
  PixelWorld* outputWorld = session.RenderFrame(layerWorld, settings.controls, render, &err, &frame);
  WorldGuard outputGuard(host, outputWorld);
  if (outputWorld == nullptr || err != 0) {
    if (err == hostsim::kErrUserStop && interrupt::Requested()) return Interrupted();
    return Failed(job.input, "render failed: " + ModuleMessage(host, err));
  }

  RgbaImage result = ImageFromWorld(*outputWorld);
  if (settings.background) {
    const Rgb& b = *settings.background;
    FlattenOnto(&result, b[0], b[1], b[2]);
  }
  if (settings.composite) DrawLayerOver(&result, layer, frame.originX, frame.originY);
  // The layer's top-left corner sits at the origin, so this places the output on the input.
  result.hasOffset = true;
  result.offsetX = -frame.originX;
  result.offsetY = -frame.originY;

  if (!WritePng(file.stream(), result, &cause)) return Failed(job.output, cause);
  if (interrupt::Requested()) return Interrupted();
  if (!file.Commit(&cause)) return Failed(job.output, cause);
  return {FrameOutcome::Status::Done,
          job.output + ": " + std::to_string(result.width) + "x" + std::to_string(result.height) +
              ", origin " + std::to_string(frame.originX) + "," + std::to_string(frame.originY)};
}

}  // namespace shadowfx
