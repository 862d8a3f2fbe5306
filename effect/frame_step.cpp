#include "effect/frame_step.h"

#include <climits>
#include <utility>

#include "effect/effect_setup.h"
#include "effect/frame_bands.h"
#include "effect/frame_size.h"
#include "effect/layer_pixels.h"

namespace shadowfx {
namespace {

// Full-size pixels to the module's, rounded towards minus infinity.
int64_t Scaled(int64_t v, int64_t factor) { return v >= 0 ? v / factor : -((-v + factor - 1) / factor); }

bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The pixel work after the render as one run of rows: on the host's threads, stopped by
// its stop, reported as one progress.
struct AfterRender {
  hostsim::Host& host;
  const FrameSettings& settings;
  int64_t total = 0;
  int64_t before = 0;
  RowWork Step(int64_t rows) {
    const int64_t base = before;
    before += rows;
    return {host.serviceThreads, [this, base](int64_t done, int64_t) {
              if (settings.afterRender) settings.afterRender(base + done, total);
              return !host.StopRequested();
            }};
  }
};

// The crop asked for, or the whole frame.
FrameCrop CropOf(const FrameSettings& settings, const hostsim::FrameSize& frame) {
  return settings.crop.value_or(FrameCrop{-frame.originX, -frame.originY, frame.width, frame.height});
}

// Whether the crop (none: the whole frame) lies inside the frame.
bool InFrame(const std::optional<FrameCrop>& crop, const hostsim::FrameSize& frame) {
  if (!crop) return true;
  const int64_t x = int64_t(crop->x) + frame.originX, y = int64_t(crop->y) + frame.originY;
  return x >= 0 && y >= 0 && x + crop->width <= frame.width && y + crop->height <= frame.height;
}

// The result's size and offset: the layer's top-left corner sits at the origin, so this
// places the output on the layer's canvas (in the output's pixels). False with r->cause set
// when the offset does not fit.
bool Place(const FrameSettings& settings, LayerPlace place, const FrameCrop& crop, FrameImage* r) {
  const int64_t factor = settings.downsample;
  const int64_t offsetX = Scaled(place.x, factor) + crop.x;
  const int64_t offsetY = Scaled(place.y, factor) + crop.y;
  if (!FitsInt32(offsetX) || !FitsInt32(offsetY)) {
    r->cause = "the layer's PNG offset with the shadow's does not fit in a PNG offset";
    return false;
  }
  r->offsetX = int32_t(offsetX);
  r->offsetY = int32_t(offsetY);
  r->width = crop.width;
  r->height = crop.height;
  r->opaque = settings.background.has_value();
  return true;
}

}  // namespace

// A frame in tiles whose crop, background and layer are composed by each tile as it ends,
// straight into the result's rows: no world of the frame's, no pass over it after the render.
FrameImage RenderTilesComposed(hostsim::Session& session, PixelWorld* layerWorld, const RgbaImage& layer,
                               const FrameSettings& settings, LayerPlace place, FrameBands& bands,
                               const FramePlan& plan, FrameImage r) {
  hostsim::Host& host = session.host;
  const hostsim::FrameSize& frame = r.frame;
  const FrameCrop crop = CropOf(settings, frame);
  if (!Place(settings, place, crop, &r)) return r;
  RgbaRows out;
  if (!r.TakeRows(settings, crop, &out)) return r;
  ConstRgbaRows layerRows;
  if (settings.composite)
    layerRows = !layer.pixels.empty() ? ConstRgbaRows{layer.pixels.data(), size_t(layer.width) * 4, layer.width,
                                                      layer.height}
                                      : *settings.layerRows;
  // The crop's place in the frame.
  const int32_t cropLeft = crop.x + frame.originX, cropTop = crop.y + frame.originY;
  const TileSink sink = [&](const PixelWorld& world, const TileRect& worldRect, const TileRect& own) {
    const int32_t left = std::max(own.left, cropLeft), right = std::min(own.right, cropLeft + crop.width);
    const int32_t top = std::max(own.top, cropTop), bottom = std::min(own.bottom, cropTop + crop.height);
    if (left >= right || top >= bottom) return;
    const int32_t ox = left - cropLeft, oy = top - cropTop;
    const RgbaRows part{out.Row(oy) + size_t(ox) * 4, out.stride, right - left, bottom - top};
    ComposeWorldArea(world, left - worldRect.left, top - worldRect.top, part,
                     settings.background ? &*settings.background : nullptr,
                     settings.composite ? &layerRows : nullptr, -crop.x - ox, -crop.y - oy);
  };
  bands.Render(plan, host, layerWorld, settings, frame, nullptr, &sink, &r.err, &r.cause);
  if (r.err != 0) {
    if (r.cause.empty()) r.cause = ModuleMessage(host, r.err);
    r.image_ = RgbaImage{};
    return r;
  }
  if (settings.afterRender) settings.afterRender(crop.height, crop.height);
  r.base = out.base;
  r.stride = out.stride;
  r.order = PixelOrder::Rgba;
  return r;
}

FrameImage::~FrameImage() { Release(); }

bool FrameImage::TakeRows(const FrameSettings& settings, const FrameCrop& crop, RgbaRows* out) {
  if (settings.into && settings.crop) {
    *out = *settings.into;
    if (out->base != nullptr && out->width == crop.width && out->height == crop.height) return true;
    cause = "the rows to write the frame into are not the crop's size";
    return false;
  }
  image_.width = crop.width;
  image_.height = crop.height;
  image_.pixels.resize(size_t(crop.width) * size_t(crop.height) * 4);
  *out = {image_.pixels.data(), size_t(crop.width) * 4, crop.width, crop.height};
  return true;
}

FrameImage::FrameImage(FrameImage&& other) noexcept { *this = std::move(other); }

FrameImage& FrameImage::operator=(FrameImage&& other) noexcept {
  if (this == &other) return *this;
  Release();
  err = other.err;
  cause = std::move(other.cause);
  frame = other.frame;
  width = other.width;
  height = other.height;
  order = other.order;
  opaque = other.opaque;
  offsetX = other.offsetX;
  offsetY = other.offsetY;
  stride = other.stride;
  host_ = std::exchange(other.host_, nullptr);
  world_ = std::exchange(other.world_, nullptr);
  const bool ownImage = other.base != nullptr && other.base == other.image_.pixels.data();
  image_ = std::move(other.image_);
  base = ownImage ? image_.pixels.data() : other.base;
  other.base = nullptr;
  return *this;
}

void FrameImage::Release() {
  if (host_ != nullptr) host_->FreeWorld(world_);
  host_ = nullptr;
  world_ = nullptr;
}

FrameImage RenderFrameStep(hostsim::Session& session, PixelWorld* layerWorld, const RgbaImage& layer,
                           const FrameSettings& settings, LayerPlace place, FrameBands* bands) {
  hostsim::Host& host = session.host;
  FrameImage r;
  host.ForgetLogs();
  ClearModuleMessage(host);
  hostsim::FrameSize& frame = r.frame;
  r.host_ = &host;
  const hostsim::RenderSettings render = RenderSettingsFor(settings);
  if (bands == nullptr) {
    r.err = SetUpFrame(session, layerWorld, settings, &frame);
    if (r.err == 0) {
      r.world_ = host.MakeWorld(frame.width, frame.height);
      if (r.world_ == nullptr) r.err = kErrOutOfMemory;
    }
    if (r.err == 0) r.err = session.Render(layerWorld, settings.controls, render, frame, r.world_);
  } else {
    // Frame setup here, the render in bands or, when they would not pay, here too.
    r.err = SetUpFrame(session, layerWorld, settings, &frame);
    const bool composed = settings.background || settings.composite || settings.crop;
    const bool layerAtHand = !settings.composite || !layer.pixels.empty() || settings.layerRows;
    const FramePlan plan = r.err == 0 ? bands->Plan(frame, settings, composed && layerAtHand) : FramePlan{};
    if (r.err == 0 && plan.useTiles && composed && layerAtHand && InFrame(settings.crop, frame))
      return RenderTilesComposed(session, layerWorld, layer, settings, place, *bands, plan, std::move(r));
    if (r.err == 0) {
      // Every pixel is the render's: the module clears the world first, the bands cover it.
      r.world_ = host.MakeWorld(frame.width, frame.height, false, 0, true, true, false);
      if (r.world_ == nullptr) r.err = kErrOutOfMemory;
    }
    if (r.err == 0 &&
        !bands->Render(plan, host, layerWorld, settings, frame, r.world_, nullptr, &r.err, &r.cause))
      r.err = session.Render(layerWorld, settings.controls, render, frame, r.world_);
  }
  if (r.world_ == nullptr || r.err != 0) {
    if (r.err == 0) r.err = kErrOutOfMemory;
    if (r.cause.empty()) r.cause = ModuleMessage(host, r.err);
    r.Release();
    return r;
  }

  const FrameCrop crop = CropOf(settings, frame);
  if (!Place(settings, place, crop, &r)) {
    r.Release();
    return r;
  }
  if (!settings.background && !settings.composite && !settings.crop) {
    // Straight from the output world.
    r.base = static_cast<const uint8_t*>(r.world_->data);
    r.stride = size_t(r.world_->rowBytes);
    r.order = PixelOrder::Argb;
    return r;
  }
  // The crop, the background and the layer, row by row, into the caller's rows or an image
  // of the step's own.
  RgbaRows out;
  if (!r.TakeRows(settings, crop, &out)) {
    r.Release();
    return r;
  }
  const bool layerFromWorld = settings.composite && layer.pixels.empty() && !settings.layerRows;
  AfterRender after{host, settings};
  after.total = int64_t(crop.height) + (layerFromWorld ? int64_t(layerWorld->height) : 0);
  bool going = true;
  RgbaImage fromWorld;
  ConstRgbaRows layerRows;
  if (settings.composite) {
    if (!layer.pixels.empty()) {
      layerRows = {layer.pixels.data(), size_t(layer.width) * 4, layer.width, layer.height};
    } else if (settings.layerRows) {
      layerRows = *settings.layerRows;
    } else {
      going = ImageFromWorldArea(*layerWorld, 0, 0, layerWorld->width, layerWorld->height, &fromWorld,
                                 after.Step(layerWorld->height));
      layerRows = {fromWorld.pixels.data(), size_t(fromWorld.width) * 4, fromWorld.width, fromWorld.height};
    }
  }
  going = going && ComposeWorldArea(*r.world_, crop.x + frame.originX, crop.y + frame.originY, out,
                                    settings.background ? &*settings.background : nullptr,
                                    settings.composite ? &layerRows : nullptr, -crop.x, -crop.y,
                                    after.Step(crop.height));
  r.Release();
  if (!going) {
    r.err = hostsim::kErrUserStop;
    r.cause = "interrupted";
    r.image_ = RgbaImage{};
    return r;
  }
  if (settings.into && settings.crop) {
    r.base = out.base;
    r.stride = out.stride;
    r.order = PixelOrder::Rgba;
    return r;
  }
  r.base = r.image_.pixels.data();
  r.stride = size_t(r.image_.width) * 4;
  r.order = PixelOrder::Rgba;
  return r;
}

}  // namespace shadowfx
