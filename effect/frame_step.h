// One frame, the same for every front end: a straight-alpha layer with its place and the
// settings in; the shadow alone, or the layer over its shadow, out, with the frame's size
// and the layer's origin in it, optionally cropped to a rectangle of the layer's canvas.
//
// Coordinates: the layer's top-left corner is (0, 0); a crop and the result's offset are in
// the pixels the module renders (the layer's after a downsample).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "effect/rgba_image.h"
#include "hostsim/host.h"
#include "hostsim/module.h"

namespace shadowfx {

class FrameBands;
struct FramePlan;

// A rectangle relative to the layer's top-left corner.
struct FrameCrop {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct FrameSettings {
  hostsim::Controls controls;
  int32_t quality = 1;     // 1 high, 0 draft
  int32_t downsample = 1;  // the layer is already reduced by this; the module is told 1/N
  bool composite = false;  // the layer drawn over its shadow
  std::optional<Rgb> background;  // flattened onto an opaque colour
  std::optional<FrameCrop> crop;  // pixels outside the module's frame are transparent
  // With a crop, the result is written into these rows (the crop's size) rather than into an
  // image of the step's own; they must not share memory with the layer.
  std::optional<RgbaRows> into;
  // The layer's pixels, for drawing it over its shadow, when `layer` is empty (a host's
  // frame, read where it lies).
  std::optional<ConstRgbaRows> layerRows;
  // Rows done of all the pixel work after the render (the layer copied out of its world
  // when needed, then the frame composed), for a progress display; optional.
  std::function<void(int64_t done, int64_t total)> afterRender;
};

// Where the layer lies on its canvas, in full-size pixels (a PNG's offset, a GIMP layer's).
struct LayerPlace {
  int32_t x = 0;
  int32_t y = 0;
};

// What a frame step made. Move-only: it may hold the host's output world, given back when
// it goes.
class FrameImage {
 public:
  FrameImage() = default;
  ~FrameImage();
  FrameImage(FrameImage&& other) noexcept;
  FrameImage& operator=(FrameImage&& other) noexcept;
  FrameImage(const FrameImage&) = delete;
  FrameImage& operator=(const FrameImage&) = delete;

  ErrCode err = 0;     // the module's code; with cause its message
  std::string cause;   // non-empty: the step failed (a module code or the host's cause)
  bool ok() const { return cause.empty(); }
  hostsim::FrameSize frame;  // the module's output frame and the layer's origin in it

  // The pixels: rows at base + y × stride, 4-byte pixels in `order`, every alpha 255 when
  // opaque. offset puts the image where place puts the layer, in the module's pixels.
  const uint8_t* base = nullptr;
  size_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  PixelOrder order = PixelOrder::Rgba;
  bool opaque = false;
  int32_t offsetX = 0;
  int32_t offsetY = 0;

 private:
  friend FrameImage RenderFrameStep(hostsim::Session&, PixelWorld*, const RgbaImage&,
                                    const FrameSettings&, LayerPlace, FrameBands*);
  friend FrameImage RenderTilesComposed(hostsim::Session&, PixelWorld*, const RgbaImage&, const FrameSettings&,
                                        LayerPlace, FrameBands&, const FramePlan&, FrameImage);
  void Release();
  // The rows the composed frame goes into: the caller's (settings.into, with a crop) or an
  // image of the step's own; false with cause set when the caller's are not the crop's size.
  bool TakeRows(const FrameSettings& settings, const FrameCrop& crop, RgbaRows* out);
  hostsim::Host* host_ = nullptr;
  PixelWorld* world_ = nullptr;
  RgbaImage image_;
};

// Frame setup and render of layerWorld (a layer already reduced to settings.downsample),
// then the background, the layer and the crop as the settings ask. layer holds the world's
// pixels when the caller has them at hand, else is empty. The session must have been
// through global and parameter setup. The host's progress and stop requests apply.
// With bands (effect/frame_bands.h, made for session's module), a frame large enough to pay
// is rendered in bands on the idle cores, with the same bytes.
FrameImage RenderFrameStep(hostsim::Session& session, PixelWorld* layerWorld, const RgbaImage& layer,
                           const FrameSettings& settings, LayerPlace place = {},
                           FrameBands* bands = nullptr);

}  // namespace shadowfx
