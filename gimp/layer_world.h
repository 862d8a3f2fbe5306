// Pixels between GIMP's drawables and the module's worlds. A layer is read as what GIMP
// shows of it: its R'G'B'A u8 pixels in the image's colour space (babl converts from the
// image's precision and base type), alpha times the layer mask where the mask applies (as
// GIMP composites it, in linear light). The shadow is cast by that alpha, or by the
// selection's values where the selection is used. Shadows are written as R'G'B'A u8 in
// the new layer's colour space.
#pragma once

#include <libgimp/gimp.h>

#include <string>

#include "effect/frame_step.h"
#include "effect/rgba_image.h"
#include "gimp/run_progress.h"
#include "hostsim/host.h"

namespace shadowfx_gimp {

// A buffer taken from GIMP, given back (and so written) on every path.
class BufferRef {
 public:
  BufferRef() = default;
  explicit BufferRef(gint32 drawable) : buffer_(gimp_drawable_get_buffer(drawable)) {}
  ~BufferRef();
  BufferRef(const BufferRef&) = delete;
  BufferRef& operator=(const BufferRef&) = delete;
  BufferRef(BufferRef&& other) noexcept : buffer_(other.buffer_) { other.buffer_ = nullptr; }
  BufferRef& operator=(BufferRef&& other) noexcept;
  GeglBuffer* get() const { return buffer_; }

 private:
  GeglBuffer* buffer_ = nullptr;
};

class LayerSource {
 public:
  // useSelection: the selection casts the shadow, when the image has one. False with
  // *error set when GIMP gives no pixels.
  bool Open(gint32 layer, bool useSelection, std::string* error);
  gint width() const { return width_; }
  gint height() const { return height_; }
  bool usesSelection() const { return selection_.get() != nullptr; }
  // The height of the tiles the layer's pixels come in.
  gint tileHeight() const;

  // The rectangle (layer coordinates, inside the layer) as GIMP shows it, rows packed.
  void ReadVisible(const GeglRectangle& rect, uint8_t* rgba) const;
  // The alpha that casts the shadow over the same rectangle, one byte a pixel, given the
  // visible pixels ReadVisible gave.
  void ReadCast(const GeglRectangle& rect, const uint8_t* visible, uint8_t* alpha) const;

 private:
  BufferRef layer_, mask_, selection_;
  gint width_ = 0, height_ = 0, offsetX_ = 0, offsetY_ = 0;
};

// The whole layer's shadow-casting alpha as a new host world, read in bands of rows that
// report to progress. Null with *error set; null with *error empty when stopped.
PixelWorld* ReadCastWorld(hostsim::Host& host, const LayerSource& source, RunProgress* progress,
                          std::string* error);

// The whole layer as GIMP shows it, and its shadow-casting alpha in the alpha of *cast
// (colour unused), for the preview.
void ReadImages(const LayerSource& source, shadowfx::RgbaImage* visible, shadowfx::RgbaImage* cast);

// Writes the frame's pixels into a new drawable (transparent black, as GIMP makes it) from
// its top-left corner (the sizes must agree), in bands of rows that report to progress,
// the pixel work on up to `threads` of the host's threads. False with *error set; false
// with *error empty when stopped.
bool WriteFrame(const shadowfx::FrameImage& frame, gint32 drawable, int threads, RunProgress* progress,
                std::string* error);

}  // namespace shadowfx_gimp
