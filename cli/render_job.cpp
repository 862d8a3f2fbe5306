#include "cli/render_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/effect_setup.h"
#include "cli/frame_memory.h"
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

std::string OutputName(const std::string& output) { return output == "-" ? "standard output" : output; }

// Host worlds freed on every path, or earlier by Free.
class WorldGuard {
 public:
  WorldGuard(hostsim::Host& host, PixelWorld* world) : host_(host), world_(world) {}
  ~WorldGuard() { Free(); }
  WorldGuard(const WorldGuard&) = delete;
  WorldGuard& operator=(const WorldGuard&) = delete;
  void Free() {
    host_.FreeWorld(world_);
    world_ = nullptr;
  }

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
}

int32_t Reduced(int32_t side, int32_t factor) { return (side + factor - 1) / factor; }

hostsim::RenderSettings RenderSettingsFor(const FrameSettings& settings, int32_t downsample) {
  hostsim::RenderSettings render;
  render.quality = settings.quality;
  render.dsxNum = render.dsyNum = 1;
  render.dsxDen = render.dsyDen = uint32_t(downsample);
  return render;
}

// The frame the module asks for a layer of this size; frame setup reads only the size.
FrameShape ShapeFor(hostsim::Session& session, const FrameJob& job, const FrameSettings& settings,
                    const PngHeader& header, int32_t downsample) {
  FrameShape shape;
  shape.inputWidth = header.width;
  shape.inputHeight = header.height;
  shape.layerWidth = Reduced(header.width, downsample);
  shape.layerHeight = Reduced(header.height, downsample);
  shape.composite = settings.composite;
  PixelWorld layer{};
  layer.width = shape.layerWidth;
  layer.height = shape.layerHeight;
  layer.rowBytes = 4 * shape.layerWidth;
  layer.extent = {0, 0, layer.width, layer.height};
  hostsim::FrameSize frame;
  session.FrameSetup(&layer, job.controls, RenderSettingsFor(settings, downsample), &frame);
  shape.outputWidth = frame.width;
  shape.outputHeight = frame.height;
  return shape;
}

std::string Refusal(hostsim::Session& session, const FrameJob& job, const FrameSettings& settings,
                    const PngHeader& header, uint64_t need, const MemoryBudget& budget) {
  std::string line = "needs " + FormatByteSize(need) + " of memory for its " +
                     std::to_string(header.width) + "x" + std::to_string(header.height) +
                     " pixels, more than the " + FormatByteSize(budget.total()) + " " + budget.source();
  for (int32_t n = settings.downsample + 1; n <= kMaxImageSide; ++n) {
    if (EstimateFramePeak(ShapeFor(session, job, settings, header, n)) <= budget.total())
      return line + "; --downsample " + std::to_string(n) + " would fit";
    // The decoded input is the same at any factor; past a one-pixel layer nothing changes.
    if (Reduced(header.width, n) == 1 && Reduced(header.height, n) == 1) break;
  }
  return line + "; reading the file alone takes more, at any --downsample";
}

// The file's part of the frame's time, in steps the display can take: measured shares of
// reading (per input pixel), rendering and writing (per output pixel).
struct Shares {
  double read = 0.2, render = 0.3, write = 0.5;
  void For(const FrameShape& s) {
    const double in = double(s.inputWidth) * double(s.inputHeight);
    const double out = double(s.outputWidth) * double(s.outputHeight);
    const double r = kReadPerPixel * in, d = kRenderPerPixel * out, w = kWritePerPixel * out;
    const double total = r + d + w;
    if (!(total > 0)) return;
    read = r / total;
    render = d / total;
    write = w / total;
  }
  // Nanoseconds per pixel, medians of three runs on a 4K layer with the default controls.
  static constexpr double kReadPerPixel = 20;
  static constexpr double kRenderPerPixel = 21;
  static constexpr double kWritePerPixel = 54;
};

struct RenderObserver {
  const FrameProgress* progress;
  double from, share;
  static void Observe(void* user, int32_t done, int32_t total) {
    auto* self = static_cast<RenderObserver*>(user);
    if (total > 0 && *self->progress) (*self->progress)(self->from + self->share * done / total);
  }
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != stdin) std::fclose(f);
  }
};

}  // namespace

std::string InputName(const std::string& input) { return input == "-" ? "standard input" : input; }

FrameOutcome RenderFrameJob(hostsim::Session& session, const FrameJob& job,
                            const FrameSettings& settings, MemoryBudget& budget,
                            const FrameProgress& progress) {
  hostsim::Host& host = session.host;
  const std::string inputName = InputName(job.input);
  if (interrupt::Requested()) return Interrupted();
  if (IsSameFile(job.input, job.output))
    return Failed(job.output, "is the input file; choose another output");

  std::unique_ptr<std::FILE, FileCloser> in(job.input == "-" ? stdin : std::fopen(job.input.c_str(), "rb"));
  if (!in) return Failed(inputName, std::string("cannot open: ") + std::strerror(errno));

  auto report = [&](double fraction) {
    if (progress) progress(fraction);
  };
  Shares shares;
  Reservation reservation;
  bool stopped = false;
  PngReadOptions reading;
  reading.admit = [&](const PngHeader& header, std::string* cause) {
    const FrameShape shape = ShapeFor(session, job, settings, header, settings.downsample);
    shares.For(shape);
    const uint64_t need = EstimateFramePeak(shape);
    switch (budget.Acquire(need)) {
      case MemoryBudget::Admission::Admitted:
        reservation.Hold(&budget, need);
        return true;
      case MemoryBudget::Admission::TooLarge:
        *cause = Refusal(session, job, settings, header, need, budget);
        return false;
      case MemoryBudget::Admission::Interrupted:
        break;
    }
    stopped = true;
    return false;
  };
  reading.progress = [&](int64_t done, int64_t total) {
    if (total > 0) report(shares.read * double(std::min(done, total)) / double(total));
  };
  RgbaImage input;
  std::string cause;
  if (!ReadPng(in.get(), &input, &cause, reading)) {
    if (stopped) return Interrupted();
    return Failed(inputName, cause);
  }
  in.reset();
  report(shares.read);
  const bool hasOffset = input.hasOffset;
  const int64_t inputOffsetX = input.offsetX, inputOffsetY = input.offsetY;

  OutputFile file;
  if (!file.Open(job.output, &cause)) return Failed(OutputName(job.output), cause);

  RgbaImage reduced;
  if (settings.downsample > 1) {
    reduced = Downsample(input, settings.downsample);
    input = RgbaImage{};
  }
  RgbaImage& layer = settings.downsample > 1 ? reduced : input;
  PixelWorld* layerWorld = MakeLayerWorld(host, layer);
  if (layerWorld == nullptr)
    return Failed(inputName, "the host cannot hold a " + std::to_string(layer.width) + "x" +
                                 std::to_string(layer.height) + " layer");
  WorldGuard layerGuard(host, layerWorld);
  // The layer world holds the pixels now; the image is kept only to be drawn over.
  if (!settings.composite) layer = RgbaImage{};

  ForgetLogs(host);
  ClearModuleMessage(host);
  ErrCode err = 0;
  hostsim::FrameSize frame;
  RenderObserver observer{&progress, shares.read, shares.render};
  host.progressObserver = RenderObserver::Observe;
  host.progressUser = &observer;
  PixelWorld* outputWorld = session.RenderFrame(layerWorld, job.controls,
                                                RenderSettingsFor(settings, settings.downsample), &err, &frame);
  host.progressObserver = nullptr;
  host.progressUser = nullptr;
  WorldGuard outputGuard(host, outputWorld);
  if (outputWorld == nullptr || err != 0) {
    if (err == hostsim::kErrUserStop && interrupt::Requested()) return Interrupted();
    return Failed(inputName, "render failed: " + ModuleMessage(host, err));
  }
  layerGuard.Free();
  RgbaImage result = ImageFromWorld(*outputWorld);
  outputGuard.Free();
  report(shares.read + shares.render);

  PngWriteOptions writing;
  if (settings.background) {
    const Rgb& b = *settings.background;
    FlattenOnto(&result, b[0], b[1], b[2]);
    writing.opaque = true;
  }
  if (settings.composite) DrawLayerOver(&result, layer, frame.originX, frame.originY);
  // The layer's top-left corner sits at the origin, so this places the output on the
  // input, and the input where its own offset put it (in the output's pixels).
  const int64_t factor = settings.downsample;
  auto scaled = [&](int64_t v) { return v >= 0 ? v / factor : -((-v + factor - 1) / factor); };
  const int64_t offsetX = (hasOffset ? scaled(inputOffsetX) : 0) - frame.originX;
  const int64_t offsetY = (hasOffset ? scaled(inputOffsetY) : 0) - frame.originY;
  if (offsetX < INT32_MIN || offsetX > INT32_MAX || offsetY < INT32_MIN || offsetY > INT32_MAX)
    return Failed(inputName, "its PNG offset with the shadow's does not fit in a PNG offset");
  result.hasOffset = true;
  result.offsetX = int32_t(offsetX);
  result.offsetY = int32_t(offsetY);

  const double written = shares.read + shares.render;
  writing.progress = [&](int64_t done, int64_t total) {
    if (total > 0) report(written + shares.write * double(std::min(done, total)) / double(total));
  };
  if (!WritePng(file.stream(), result, &cause, writing)) return Failed(OutputName(job.output), cause);
  if (interrupt::Requested()) return Interrupted();
  if (!file.Commit(&cause)) return Failed(OutputName(job.output), cause);
  return {FrameOutcome::Status::Done,
          OutputName(job.output) + ": " + std::to_string(result.width) + "x" +
              std::to_string(result.height) + ", origin " + std::to_string(frame.originX) + "," +
              std::to_string(frame.originY)};
}

}  // namespace shadowfx
