#include "frei0r/filter_instance.h"

#include <algorithm>
#include <cstring>

#include "effect/controls.h"
#include "effect/effect_setup.h"
#include "effect/frame_fit.h"
#include "effect/layer_pixels.h"
#include "effect/rgba_image.h"
#include "frei0r/shared_module.h"
#include "frei0r/value_warning.h"
#include "hostsim/worker_pool.h"

namespace shadowfx_frei0r {
namespace {

// rows rows of rowBytes from src to dst (strides apart), in pieces over up to threads threads.
void CopyRows(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t rowBytes, int32_t rows,
              int threads) {
  constexpr int32_t kRowsPerPiece = 32;
  hostsim::RunPieces((rows + kRowsPerPiece - 1) / kRowsPerPiece, threads, [&](int64_t piece) {
    const int32_t y0 = int32_t(piece) * kRowsPerPiece, y1 = std::min(rows, y0 + kRowsPerPiece);
    for (int32_t y = y0; y < y1; ++y) std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, rowBytes);
  });
}

}  // namespace

FilterInstance::FilterInstance(unsigned width, unsigned height, HostProgram host)
    : width_(int32_t(std::min<unsigned>(width, unsigned(INT32_MAX)))),
      height_(int32_t(std::min<unsigned>(height, unsigned(INT32_MAX)))) {
  // frei0r passes no row length: where ffmpeg pads rows, the frame arrives skewed, and only
  // the user can give the filter rows it can read.
  if (host == HostProgram::Libavfilter && width % kLibavfilterRowPixels != 0) {
    const std::string w = std::to_string(width), pad = std::to_string(kLibavfilterRowPixels);
    ReportOnce("shadowfx: warning: ffmpeg pads each row of a frame to " + std::to_string(kLibavfilterRowPixels * 4) +
               " bytes and frei0r tells a filter no row length, so frames " + w +
               " pixels wide come out skewed; pad them to a multiple of " + pad +
               " pixels and crop after: -vf \"pad=ceil(iw/" + pad + ")*" + pad +
               ":ih:color=black@0,frei0r=shadowfx:...,crop=" + w + ":ih:0:0\"");
  }
  std::string line;
  ready_ = Start(&line);
  if (!ready_ && !line.empty()) ReportOnce(line + "; frames pass through unchanged");
}

FilterInstance::~FilterInstance() {
  if (host_) {
    host_->Activate();
    host_->FreeWorld(layerWorld_);
  }
  if (bands_) {
    std::string cause;
    if (!bands_->Stop(&cause)) ReportOnce("shadowfx: " + module_->path() + ": " + cause);
    bands_.reset();
  }
  if (host_) host_->Activate();
  session_.reset();  // sets the effect down before its host and module go
  host_.reset();
}

bool FilterInstance::Start(std::string* line) {
  module_ = SharedModule();
  if (!module_) return false;  // already reported
  const std::string named = "shadowfx: " + module_->path() + ": ";
  if (width_ < 1 || height_ < 1 || width_ > shadowfx::kMaxImageSide || height_ > shadowfx::kMaxImageSide) {
    *line = named + "a " + std::to_string(width_) + "x" + std::to_string(height_) +
            " frame is outside 1 to " + std::to_string(shadowfx::kMaxImageSide) + " pixels a side";
    return false;
  }
  host_ = std::make_unique<hostsim::Host>();
  // A host that renders for a user: no poisoning of new memory, its services on all cores.
  host_->poisonNewMemory = false;
  host_->serviceThreads = hostsim::HardwareThreads();
  session_ = std::make_unique<hostsim::Session>(*host_, *module_);
  std::string cause;
  if (!shadowfx::StartEffect(*session_, &cause)) {
    *line = named + cause;
    return false;
  }
  if (!shadowfx::CheckDeclarations(host_->params, &cause)) {
    *line = named + "the module " + cause;
    return false;
  }
  const shadowfx::ControlValues defaults = shadowfx::ValuesFromControls(session_->DeclaredDefaults());
  values_.controls = shadowfx::UnitFromValues(defaults, host_->params);
  // Video frames are small beside memory: tiles may take what they need.
  bands_ = std::make_unique<shadowfx::FrameBands>(*module_, 0, true);
  layerWorld_ = host_->MakeWorld(width_, height_);
  if (layerWorld_ == nullptr) {
    *line = named + "the host cannot hold a " + std::to_string(width_) + "x" + std::to_string(height_) + " layer";
    return false;
  }
  return true;
}

bool FilterInstance::SetParam(int index, const void* value) {
  settingsStale_ = true;
  // Hosts set every value before every frame: a value out of range is said once.
  if (index >= 0 && index < kParamCount && (saidOutOfRange_ & (1u << index)) == 0) {
    const std::string line = OutOfRangeLine(index, value, ready_ ? &host_->params : nullptr);
    if (!line.empty()) {
      saidOutOfRange_ |= 1u << index;
      ReportOnce(line);
    }
  }
  return shadowfx_frei0r::SetParam(&values_, index, value);
}

void FilterInstance::CheckCut() {
  const shadowfx::FrameSettings& s = settings_;
  if (saidCut_) return;
  if (cutChecked_ && std::memcmp(&cutChecked_->controls, &s.controls, sizeof s.controls) == 0 &&
      cutChecked_->quality == s.quality)
    return;
  cutChecked_ = s;
  hostsim::FrameSize frame;
  if (!shadowfx::FrameFor(*session_, width_, height_, s, &frame)) return;
  // The layer is the whole video frame: what of it lies outside the module's frame gets no
  // shadow, should one fall there.
  const int64_t edges[4] = {-int64_t(frame.originY), -int64_t(frame.originX),
                            int64_t(frame.originY) + height_ - frame.height,
                            int64_t(frame.originX) + width_ - frame.width};
  const char* names[4] = {"first", "first", "last", "last"};
  std::string lost;
  for (int i = 0; i < 4; ++i) {
    if (edges[i] <= 0) continue;
    const bool rows = i % 2 == 0;
    lost += (lost.empty() ? "" : " and ") + std::string(names[i]) + " " +
            std::to_string(std::min<int64_t>(edges[i], rows ? height_ : width_)) + (rows ? " rows" : " columns");
  }
  if (lost.empty()) return;
  const shadowfx::FullFrame full = shadowfx::FullFrameSize(*session_, width_, height_, s);
  saidCut_ = true;
  ReportOnce("shadowfx: warning: a " + std::to_string(width_) + "x" + std::to_string(height_) +
             " frame with its shadow would be " + std::to_string(full.width) + "x" + std::to_string(full.height) +
             " pixels, larger than the module's largest frame, " + std::to_string(shadowfx::kMaxImageSide) +
             " on a side: the shadow may be missing from the frame's " + lost);
}

bool FilterInstance::GetParam(int index, void* value) const {
  return shadowfx_frei0r::GetParam(values_, index, value);
}

void FilterInstance::PassThrough(const uint32_t* in, uint32_t* out) const {
  if (in != nullptr && out != nullptr && in != out)
    std::memmove(out, in, size_t(std::max(width_, 0)) * size_t(std::max(height_, 0)) * 4);
}

void FilterInstance::Update(const uint32_t* in, uint32_t* out) {
  if (in == nullptr || out == nullptr) return;
  // The host's thread holds a core while it renders: a host that renders on several threads
  // at once (MLT, one instance each) shares the cores among them, rather than every frame
  // asking for all of them.
  const hostsim::CoreClaim claim;
  std::string line;
  if (!ready_ || !Render(reinterpret_cast<const uint8_t*>(in), reinterpret_cast<uint8_t*>(out), &line)) {
    if (!line.empty()) ReportOnce(line + "; this frame passes through unchanged");
    PassThrough(in, out);
  }
}

bool FilterInstance::Render(const uint8_t* in, uint8_t* out, std::string* line) {
  hostsim::Host& host = *host_;
  host.Activate();
  const std::string named = "shadowfx: " + module_->path() + ": ";
  if (settingsStale_) {
    shadowfx::FrameSettings s;
    std::string cause;
    if (!shadowfx::ControlsFromValues(shadowfx::ValuesFromUnit(values_.controls, host.params), host.params,
                                      &s.controls, &cause)) {
      *line = named + cause;
      return false;
    }
    s.quality = shadowfx::UnitIsTrue(values_.highQuality) ? 1 : 0;
    s.composite = !shadowfx::UnitIsTrue(values_.shadowAlone);
    // The layer is the whole video frame, and a video frame keeps its size.
    s.crop = shadowfx::FrameCrop{0, 0, width_, height_};
    settings_ = s;
    settingsStale_ = false;
    CheckCut();
  }
  const size_t rowBytes = size_t(width_) * 4;
  const size_t bytes = rowBytes * size_t(height_);
  shadowfx::CopyRgbaIntoWorld(in, rowBytes, layerWorld_, host.serviceThreads);
  // The result goes straight into the host's frame, the layer read where it lies; only a
  // host that hands the same buffer in and out has it copied first.
  shadowfx::FrameSettings settings = settings_;
  settings.into = shadowfx::RgbaRows{out, rowBytes, width_, height_};
  const bool apart = in + bytes <= out || out + bytes <= in;
  if (settings.composite && apart) {
    settings.layerRows = shadowfx::ConstRgbaRows{in, rowBytes, width_, height_};
  } else if (settings.composite) {
    if (layer_.pixels.empty()) {
      layer_.width = width_;
      layer_.height = height_;
      layer_.pixels.resize(bytes);
    }
    CopyRows(in, rowBytes, layer_.pixels.data(), rowBytes, rowBytes, height_, host.serviceThreads);
  }
  static const shadowfx::RgbaImage kNoCopy;
  const shadowfx::RgbaImage& layer = apart ? kNoCopy : layer_;
  const shadowfx::FrameImage image =
      shadowfx::RenderFrameStep(*session_, layerWorld_, layer, settings, {}, bands_.get());
  if (!image.ok()) {
    *line = named + "render failed: " + image.cause;
    return false;
  }
  return true;
}

}  // namespace shadowfx_frei0r
