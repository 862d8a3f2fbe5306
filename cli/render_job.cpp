#include "cli/render_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>

#include "effect/effect_setup.h"
#include "cli/frame_memory.h"
#include "cli/interrupt.h"
#include "effect/frame_fit.h"
#include "effect/frame_size.h"
#include "effect/frame_step.h"
#include "effect/layer_pixels.h"
#include "cli/output_file.h"
#include "cli/quoted_name.h"
#include "effect/downsample_limit.h"
#include "png/png.h"
#include "hostsim/large_blocks.h"
#include "hostsim/worker_pool.h"
#include "hostsim/world_guard.h"

namespace shadowfx {
namespace {

FrameOutcome Failed(const std::string& file, const std::string& cause) {
  return {FrameOutcome::Status::Failed, "shadowfx: " + file + ": " + cause, {}};
}

FrameOutcome Interrupted() { return {FrameOutcome::Status::Interrupted, {}, {}}; }

FrameOutcome CannotHold(const std::string& file, int32_t width, int32_t height) {
  return Failed(file, "the host cannot hold a " + std::to_string(width) + "x" + std::to_string(height) +
                          " layer");
}

std::string OutputName(const std::string& output) { return output == "-" ? "standard output" : QuotedName(output); }

int32_t Reduced(int32_t side, int32_t factor) { return (side + factor - 1) / factor; }

// How often a frame that another run is writing is looked at again.
constexpr int kOthersPollMs = 20;

// A reduced layer is reduced as its rows are decoded, so that its frame's peak follows the
// reduced layer, but where the quick way, which decodes whole, takes a small layer several
// times as fast; every pass of an interlaced file covers every row, so it is decoded whole.
constexpr uint64_t kMostReducedWhole = 64u << 20;

bool Streamed(const FrameShape& s, const PngHeader& header) {
  const uint64_t decoded = uint64_t(s.inputWidth) * uint64_t(s.inputHeight) * 4;
  return s.downsample > 1 && !header.interlaced && !(s.inflatedWhole && decoded <= kMostReducedWhole);
}

// The frame the module asks for a layer of this size; frame setup reads only the size.
FrameShape ShapeFor(hostsim::Session& session, const JobSettings& settings, const PngHeader& header,
                    uint64_t fileBytes, int32_t downsample) {
  FrameShape shape;
  shape.fileBytes = fileBytes;
  shape.inputWidth = header.width;
  shape.inputHeight = header.height;
  shape.layerWidth = Reduced(header.width, downsample);
  shape.layerHeight = Reduced(header.height, downsample);
  shape.composite = settings.composite;
  shape.flattened = settings.composite || settings.background.has_value();
  shape.inflatedWhole = header.bitDepth == 8 && !header.interlaced && (header.colorType == 2 || header.colorType == 6);
  shape.encoderThreads = settings.threadShare;
  shape.bands = settings.threads > 1;
  shape.downsample = downsample;
  shape.streamed = Streamed(shape, header);
  FrameSettings at = settings;
  at.downsample = downsample;
  hostsim::FrameSize frame;
  ErrCode err = 0;
  FrameSizeOf(session, shape.layerWidth, shape.layerHeight, at, &frame, &err);
  shape.outputWidth = frame.width;
  shape.outputHeight = frame.height;
  return shape;
}

std::string Refusal(hostsim::Session& session, const JobSettings& settings, const PngHeader& header,
                    uint64_t fileBytes, uint64_t need, const MemoryBudget& budget) {
  std::string line = "needs " + FormatByteSize(need) + " of memory for its " +
                     std::to_string(header.width) + "x" + std::to_string(header.height) +
                     " pixels, more than the " + FormatByteSize(budget.total()) + " " + budget.source();
  // Past a one-pixel layer nothing changes.
  const int32_t most = MaxDownsample(header.width, header.height);
  for (int32_t n = settings.downsample + 1; n <= most; ++n) {
    if (EstimateFramePeak(ShapeFor(session, settings, header, fileBytes, n)) <= budget.total())
      return line + "; --downsample " + std::to_string(n) + " would fit";
  }
  return line + "; no --downsample factor makes it fit";
}

// The parts of the frame's time, measured per pixel: reading (of the input, on one thread),
// rendering and writing (of the output, spread over the frame's threads).
struct Shares {
  double read = 0.2, render = 0.3, compose = 0, write = 0.5;
  // quick: the file is read the quick way (libpng costs more, the more so for more bytes a
  // pixel).
  void For(const FrameShape& s, const PngHeader& header, bool quick, const JobSettings& settings) {
    const double in = double(s.inputWidth) * double(s.inputHeight);
    const double out = double(s.outputWidth) * double(s.outputHeight);
    const double layer = double(s.layerWidth) * double(s.layerHeight);
    const double threads = std::max(1, s.encoderThreads);
    const double copy = kCopy + kCopySpread / threads, blend = kBlend + kBlendSpread / threads;
    const double perInput = quick ? kRead : kReadLibpng + kReadLibpngPerByte * BytesPerPixel(header);
    const double r = perInput * in, d = (kRender + kRenderSpread / threads) * out,
                 w = (kWrite + kWriteSpread / threads) * out;
    // The output copied out of its world, flattened, the layer (copied out of its world at
    // full size) drawn over.
    double c = s.flattened ? copy * out : 0;
    if (settings.background) c += blend * out;
    if (settings.composite) c += (settings.downsample == 1 ? copy * layer : 0) + blend * layer;
    const double total = r + d + c + w;
    if (!(total > 0)) return;
    read = r / total;
    render = d / total;
    compose = c / total;
    write = w / total;
  }
  static double BytesPerPixel(const PngHeader& h) {
    const int channels = h.colorType == 2 ? 3 : h.colorType == 4 ? 2 : h.colorType == 6 ? 4 : 1;
    return channels * h.bitDepth / 8.0;
  }
  // Nanoseconds per pixel, a + b / threads fitted to medians of three runs on a 4K layer
  // with the default controls, on one thread (read 8, render 8.5, write 38.8) and on
  // fifteen (read 5, render 3.8, write 5.2).
  static constexpr double kRead = 6.5;
  static constexpr double kRender = 3.5, kRenderSpread = 5.0;
  static constexpr double kWrite = 2.8, kWriteSpread = 36.0;
  // libpng against the quick way (3.7 a pixel) on 4000x3000 layers: 5.9 for a palette,
  // 14.2 for 8-bit RGBA, 27 to 31 for 16-bit RGBA; in the program on 8000x6000 on fifteen
  // cores a 16-bit file's reading took 82 % of the frame.
  static constexpr double kReadLibpng = 4.4, kReadLibpngPerByte = 5.2;
  // Measured on 6000x6000 against the same quick read: a copy out of a world 3.0 on one
  // thread and 2.6 on fifteen (its zeroed image is made on one), an "over" 5.6 and 1.0.
  static constexpr double kCopy = 4.4, kCopySpread = 0.9;
  static constexpr double kBlend = 1.0, kBlendSpread = 9.0;
};

struct RenderObserver {
  const FrameProgress* progress;
  double from, share;
  static void Observe(void* user, int32_t done, int32_t total) {
    auto* self = static_cast<RenderObserver*>(user);
    if (total > 0 && *self->progress) (*self->progress)(self->from + self->share * done / total);
  }
};

}  // namespace

RenderedFrame RenderLayerToPng(hostsim::Session& session, PixelWorld* layerWorld, const RgbaImage& layer,
                               const JobSettings& settings, const RowProgress& goOn,
                               std::FILE* stream, LayerPlace place, FrameBands* bands,
                               const std::function<void()>& rendered) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  RenderedFrame r;
  const FrameImage image = RenderFrameStep(session, layerWorld, layer, settings, place, bands);
  // The image holds its own pixels or the output world's.
  if (rendered) rendered();
  r.err = image.err;
  r.frame = image.frame;
  if (!image.ok()) {
    r.cause = image.cause;
    return r;
  }
  PngWriteOptions write;
  write.compression = settings.compression;
  write.threads = settings.threads;
  write.opaque = image.opaque;
  write.progress = goOn;
  const auto encodeStart = Clock::now();
  r.renderMs = std::chrono::duration<double, std::milli>(encodeStart - start).count();
  r.written = WritePng(stream, ViewOf(image), write, &r.cause);
  r.encodeMs = std::chrono::duration<double, std::milli>(Clock::now() - encodeStart).count();
  return r;
}

void FrameSlot::Release() {
  hostsim::ReleaseKeptBlocks();
  held.Reset();
}

FrameOutcome RenderFrameJob(hostsim::Session& session, const FrameJob& job,
                            const JobSettings& shared, MemoryBudget& budget,
                            const FrameProgress& progress, FrameSlot* slot, FrameBands* bands,
                            bool last, bool waitForOthers) {
  hostsim::Host& host = session.host;
  JobSettings settings = shared;
  settings.controls = job.controls;
  const std::string inputName = InputName(job.input);
  if (interrupt::Requested()) return Interrupted();
  if (IsSameFile(job.input, job.output))
    return Failed(OutputName(job.output), "is the input file; choose another output");
  const auto finished = [&] {
    std::string target, ignored;
    return ClassifyOutput(job.output, &target, &ignored) == OutputKind::Replace;
  };
  if (settings.skipExisting && finished()) {
    RemoveStaleTemporary(job.output);
    return {FrameOutcome::Status::Skipped, {}, {}};
  }
  // The frame is this run's from here: another run that writes into the same folder sees it
  // in progress, and a frame that another is writing is left to it.
  OutputFile file;
  if (file.ClaimFile(job.output) == OutputFile::Claim::Busy && settings.skipExisting) {
    if (!waitForOthers) return {FrameOutcome::Status::Elsewhere, {}, {}};
    // Until the other run has written it, or has died without (its lock then goes).
    auto next = std::chrono::steady_clock::now();
    hostsim::HelpUntil(
        [&] {
          if (interrupt::Requested()) return true;
          if (std::chrono::steady_clock::now() < next) return false;
          next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOthersPollMs);
          return finished() || file.ClaimFile(job.output) != OutputFile::Claim::Busy;
        },
        kOthersPollMs);
    if (interrupt::Requested()) return Interrupted();
  }
  if (settings.skipExisting && finished()) {
    file.Discard();
    return {FrameOutcome::Status::Skipped, {}, {}};
  }

  // The header first: the frame's memory is known, and granted, before any pixel exists.
  PngReader reader;
  reader.StopWhen([] { return interrupt::Requested(); });
  std::string cause;
  const bool opened = job.input == "-" ? reader.Open(stdin, &cause) : reader.Open(job.input, &cause);
  if (!opened) return interrupt::Requested() ? Interrupted() : Failed(inputName, cause);
  const PngHeader& header = reader.header();
  if (!CheckDownsample(settings.downsample, header.width, header.height, &cause))
    return Failed(inputName, "--downsample " + cause);
  // A regular file may be read whole before its pixels are decoded.
  std::error_code ec;
  const uint64_t fileBytes = job.input == "-" ? 0 : uint64_t(std::filesystem::file_size(job.input, ec));
  const FrameShape shape = ShapeFor(session, settings, header, ec ? 0 : fileBytes, settings.downsample);
  const uint64_t need = EstimateFramePeak(shape);
  // Holding a grant while waiting for more could wait for ever: a frame that needs more
  // gives all back first.
  const bool kept = SameBuffers(shape, slot->lastShape) && need <= slot->held.bytes();
  slot->lastShape = shape;
  if (!kept) {
    slot->Release();
    if (bands != nullptr) bands->Release();
    switch (budget.Acquire(need)) {
      case MemoryBudget::Admission::Admitted:
        slot->held.Hold(&budget, need);
        break;
      case MemoryBudget::Admission::TooLarge:
        return Failed(inputName, Refusal(session, settings, header, shape.fileBytes, need, budget));
      case MemoryBudget::Admission::Interrupted:
        return Interrupted();
    }
  }

  Shares shares;
  shares.For(shape, header, reader.TakesQuickWay() && !shape.streamed, settings);
  auto report = [&](double fraction) {
    if (progress) progress(fraction);
  };
  auto stage = [&](double from, double share) {
    return [&report, from, share](int64_t done, int64_t total) {
      if (total > 0) report(from + share * double(std::min(done, total)) / double(total));
      return !interrupt::Requested();
    };
  };
  const RowProgress reading = stage(0, shares.read);

  // At full size the file decodes straight into the host's layer world; a reduced preview
  // goes through an image of its own, kept only to be drawn over.
  RgbaImage layer;
  PixelWorld* layerWorld = nullptr;
  if (settings.downsample == 1) {
    layerWorld = host.MakeWorld(header.width, header.height, false,
                                int32_t(size_t(header.width) * 4 + kReadRowSlack));
    if (layerWorld == nullptr) return CannotHold(inputName, header.width, header.height);
  }
  hostsim::WorldGuard layerGuard(host, layerWorld);
  // A large world takes a while to make, and the reading that follows may not stop midway.
  if (interrupt::Requested()) return Interrupted();
  if (layerWorld != nullptr) {
    if (!reader.ReadPixels(static_cast<uint8_t*>(layerWorld->data), size_t(layerWorld->rowBytes),
                           PixelOrder::Argb, &cause, reading, settings.threads))
      return interrupt::Requested() ? Interrupted() : Failed(inputName, cause);
  } else {
    const int32_t factor = settings.downsample;
    if (shape.streamed) {
      // Each band of rows reduced as it is decoded: the whole layer is never held.
      layer.width = shape.layerWidth;
      layer.height = shape.layerHeight;
      try {
        layer.pixels.resize(size_t(layer.width) * size_t(layer.height) * 4);
      } catch (const std::bad_alloc&) {
        return CannotHold(inputName, layer.width, layer.height);
      }
      const auto reduce = [&](const ConstRgbaRows& band, int32_t first) {
        DownsampleRows(band, factor,
                       {layer.Row(first / factor), size_t(layer.width) * 4, layer.width, (band.height + factor - 1) / factor},
                       host.serviceThreads);
        return !interrupt::Requested();
      };
      if (!reader.ReadBands(ReducedBandRows(header.width, factor), reduce, &cause, reading))
        return interrupt::Requested() ? Interrupted() : Failed(inputName, cause);
    } else {
      RgbaImage input;
      if (!reader.ReadImage(&input, &cause, reading))
        return interrupt::Requested() ? Interrupted() : Failed(inputName, cause);
      try {
        layer = Downsample(input, factor, host.serviceThreads);
      } catch (const std::bad_alloc&) {
        return CannotHold(inputName, shape.layerWidth, shape.layerHeight);
      }
    }
    layerWorld = MakeLayerWorld(host, layer);
    if (layerWorld == nullptr) return CannotHold(inputName, layer.width, layer.height);
    layerGuard.Reset(layerWorld);
    if (!settings.composite) layer = RgbaImage{};
  }
  report(shares.read);

  if (!file.Open(job.output, &cause, interrupt::Requested))
    return interrupt::Requested() ? Interrupted() : Failed(OutputName(job.output), cause);

  RenderObserver observer{&progress, shares.read, shares.render};
  settings.afterRender = [&](int64_t done, int64_t total) {
    if (total > 0) report(shares.read + shares.render + shares.compose * double(std::min(done, total)) / double(total));
  };
  host.progressObserver = RenderObserver::Observe;
  host.progressUser = &observer;
  LayerPlace place;
  if (header.hasOffset) place = {header.offsetX, header.offsetY};
  // The layer goes once the frame is rendered, so that the encoding does not hold it.
  const RenderedFrame r = RenderLayerToPng(session, layerWorld, layer, settings,
                                           stage(shares.read + shares.render + shares.compose, shares.write),
                                           file.stream(), place, bands, [&] {
                                             layerGuard.Reset();
                                             layer = RgbaImage{};
                                             // Nothing follows to reuse what is kept.
                                             if (last) {
                                               hostsim::ReleaseKeptBlocks();
                                               if (bands != nullptr) bands->Release();
                                             }
                                           });
  host.progressObserver = nullptr;
  host.progressUser = nullptr;
  if (r.err != 0) {
    if (r.err == hostsim::kErrUserStop && interrupt::Requested()) return Interrupted();
    return Failed(inputName, "render failed: " + r.cause);
  }
  if (!r.written) return interrupt::Requested() ? Interrupted() : Failed(OutputName(job.output), r.cause);
  if (interrupt::Requested()) return Interrupted();
  if (!file.Commit(&cause)) return Failed(OutputName(job.output), cause);
  FrameOutcome done{FrameOutcome::Status::Done,
                    OutputName(job.output) + ": " + std::to_string(r.frame.width) + "x" +
                        std::to_string(r.frame.height) + ", origin " + std::to_string(r.frame.originX) + "," +
                        std::to_string(r.frame.originY),
                    {}};
  // The module caps a frame's sides; say so rather than cut the shadow off without a word.
  const FullFrame full = FullFrameSize(session, shape.layerWidth, shape.layerHeight, settings);
  if (!full.Fits())
    done.warning = "shadowfx: warning: " + inputName + ": the layer with its shadow would be " +
                   std::to_string(full.width) + "x" + std::to_string(full.height) + " pixels, larger than " +
                   std::to_string(kMaxImageSide) + " on a side; the shadow is cut to the " +
                   std::to_string(r.frame.width) + "x" + std::to_string(r.frame.height) + " frame";
  return done;
}

}  // namespace shadowfx
