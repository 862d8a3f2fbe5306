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

FrameOutcome CannotHold(const std::string& file, int32_t width, int32_t height) {
  return Failed(file, "the host cannot hold a " + std::to_string(width) + "x" + std::to_string(height) +
                          " layer");
}

// Host worlds freed on every path.
class WorldGuard {
 public:
  WorldGuard(hostsim::Host& host, PixelWorld* world) : host_(host), world_(world) {}
  ~WorldGuard() { host_.FreeWorld(world_); }
  void Reset(PixelWorld* world) {
    host_.FreeWorld(world_);
    world_ = world;
  }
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

  // The header first: its size is known before any pixel memory exists.
  PngReader reader;
  std::string cause;
  if (!reader.Open(job.input, &cause)) return Failed(job.input, cause);
  const PngHeader& header = reader.header();
  const RowProgress goOn = [](int64_t, int64_t) { return !interrupt::Requested(); };

  // At full size the file decodes straight into the host's layer world; a reduced preview
  // goes through an image of its own.
  RgbaImage layer;
  PixelWorld* layerWorld = nullptr;
  if (settings.downsample == 1) {
    layerWorld = host.MakeWorld(header.width, header.height);
    if (layerWorld == nullptr) return CannotHold(job.input, header.width, header.height);
  }
  WorldGuard layerGuard(host, layerWorld);
  if (layerWorld != nullptr) {
    if (!reader.ReadPixels(static_cast<uint8_t*>(layerWorld->data), size_t(layerWorld->rowBytes),
                           PixelOrder::Argb, &cause, goOn))
      return interrupt::Requested() ? Interrupted() : Failed(job.input, cause);
  } else {
    RgbaImage input;
    if (!reader.ReadImage(&input, &cause, goOn))
      return interrupt::Requested() ? Interrupted() : Failed(job.input, cause);
    layer = Downsample(input, settings.downsample);
    layerWorld = MakeLayerWorld(host, layer);
    if (layerWorld == nullptr) return CannotHold(job.input, layer.width, layer.height);
    layerGuard.Reset(layerWorld);
  }

  OutputFile file;
  if (!file.Open(job.output, &cause)) return Failed(job.output, cause);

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

  // The layer's top-left corner sits at the origin, so this offset places the output on
  // the input.
  PngImageView view;
  view.width = outputWorld->width;
  view.height = outputWorld->height;
  view.hasOffset = true;
  view.offsetX = -frame.originX;
  view.offsetY = -frame.originY;
  RgbaImage result;
  if (!settings.background && !settings.composite) {
    // Straight from the output world.
    view.base = static_cast<const uint8_t*>(outputWorld->data);
    view.stride = size_t(outputWorld->rowBytes);
    view.order = PixelOrder::Argb;
  } else {
    result = ImageFromWorld(*outputWorld);
    if (settings.background) {
      const Rgb& b = *settings.background;
      FlattenOnto(&result, b[0], b[1], b[2]);
    }
    if (settings.composite) {
      if (layer.pixels.empty()) layer = ImageFromWorld(*layerWorld);
      DrawLayerOver(&result, layer, frame.originX, frame.originY);
    }
    view.base = result.pixels.data();
    view.stride = size_t(result.width) * 4;
    view.order = PixelOrder::Rgba;
  }
  PngWriteOptions write;
  write.compression = settings.compression;
  write.threads = settings.threads;
  write.progress = goOn;
  const bool written = WritePng(file.stream(), view, write, &cause);
  if (!written) return interrupt::Requested() ? Interrupted() : Failed(job.output, cause);
  if (interrupt::Requested()) return Interrupted();
  if (!file.Commit(&cause)) return Failed(job.output, cause);
  return {FrameOutcome::Status::Done,
          job.output + ": " + std::to_string(outputWorld->width) + "x" +
              std::to_string(outputWorld->height) +
              ", origin " + std::to_string(frame.originX) + "," + std::to_string(frame.originY)};
}

}  // namespace shadowfx
