#include "gimp/layer_world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effect/layer_pixels.h"
#include "hostsim/row_bands.h"

namespace shadowfx_gimp {
namespace {

// Bands of about this many bytes of R'G'B'A: each a step of the progress bar.
constexpr size_t kBandBytes = size_t(4) << 20;

struct TileSize {
  gint width = 64, height = 64;
};

// The tiles of the buffer as libgimp moves them between GIMP and the plug-in.
TileSize TileSizeOf(GeglBuffer* buffer) {
  TileSize t;
  g_object_get(buffer, "tile-width", &t.width, "tile-height", &t.height, nullptr);
  t.width = std::max(1, t.width);
  t.height = std::max(1, t.height);
  return t;
}

// Whole rows of tiles: a tile cut by a band's edge would cross the pipe once for each band
// it lies in, and a tile written in part is first fetched from GIMP.
gint BandRows(gint width, gint tileHeight) {
  const gint rows = gint(std::max<size_t>(1, kBandBytes / (size_t(width) * 4)));
  return std::max(tileHeight, rows / tileHeight * tileHeight);
}

bool Transparent(const uint8_t* rgba, size_t stride, gint width, gint height) {
  for (gint y = 0; y < height; ++y, rgba += stride) {
    uint8_t any = 0;
    for (size_t i = 0; i < size_t(width) * 4; ++i) any |= rgba[i];
    if (any != 0) return false;
  }
  return true;
}

const Babl* StraightU8(GeglBuffer* buffer) {
  return babl_format_with_space("R'G'B'A u8", gegl_buffer_get_format(buffer));
}

// Masks and the selection as GIMP's layer modes take them: linear values.
const Babl* Coverage(GeglBuffer* buffer) {
  return babl_format_with_space("Y float", gegl_buffer_get_format(buffer));
}

uint8_t Scaled(uint8_t alpha, float coverage) {
  const float v = alpha * std::clamp(coverage, 0.0f, 1.0f);
  return uint8_t(std::lround(v));
}

}  // namespace

BufferRef::~BufferRef() {
  if (buffer_ != nullptr) g_object_unref(buffer_);
}

BufferRef& BufferRef::operator=(BufferRef&& other) noexcept {
  if (this != &other) {
    if (buffer_ != nullptr) g_object_unref(buffer_);
    buffer_ = other.buffer_;
    other.buffer_ = nullptr;
  }
  return *this;
}

bool LayerSource::Open(gint32 layer, bool useSelection, std::string* error) {
  width_ = gimp_drawable_width(layer);
  height_ = gimp_drawable_height(layer);
  if (!gimp_drawable_offsets(layer, &offsetX_, &offsetY_)) {
    *error = "GIMP gave no offsets for the layer";
    return false;
  }
  layer_ = BufferRef(layer);
  if (layer_.get() == nullptr) {
    *error = "GIMP gave no pixels for the layer";
    return false;
  }
  const gint32 mask = gimp_layer_get_mask(layer);
  if (mask > 0 && gimp_layer_get_apply_mask(layer)) {
    mask_ = BufferRef(mask);
    if (mask_.get() == nullptr) {
      *error = "GIMP gave no pixels for the layer mask";
      return false;
    }
  }
  const gint32 image = gimp_item_get_image(layer);
  if (useSelection && !gimp_selection_is_empty(image)) {
    selection_ = BufferRef(gimp_image_get_selection(image));
    if (selection_.get() == nullptr) {
      *error = "GIMP gave no pixels for the selection";
      return false;
    }
  }
  return true;
}

gint LayerSource::tileHeight() const { return TileSizeOf(layer_.get()).height; }

void LayerSource::ReadVisible(const GeglRectangle& rect, uint8_t* rgba) const {
  if (rect.width <= 0 || rect.height <= 0) return;
  gegl_buffer_get(layer_.get(), &rect, 1.0, StraightU8(layer_.get()), rgba, rect.width * 4,
                  GEGL_ABYSS_NONE);
  if (mask_.get() == nullptr) return;
  std::vector<float> mask(size_t(rect.width) * size_t(rect.height));
  gegl_buffer_get(mask_.get(), &rect, 1.0, Coverage(mask_.get()), mask.data(),
                  rect.width * int(sizeof(float)), GEGL_ABYSS_NONE);
  for (size_t i = 0; i < mask.size(); ++i) rgba[i * 4 + 3] = Scaled(rgba[i * 4 + 3], mask[i]);
}

void LayerSource::ReadCast(const GeglRectangle& rect, const uint8_t* visible, uint8_t* alpha) const {
  const size_t count = size_t(rect.width) * size_t(rect.height);
  if (selection_.get() == nullptr) {
    for (size_t i = 0; i < count; ++i) alpha[i] = visible[i * 4 + 3];
    return;
  }
  // The selection lies on the canvas; the layer's rectangle there is moved by its offset.
  const GeglRectangle onCanvas = {rect.x + offsetX_, rect.y + offsetY_, rect.width, rect.height};
  std::vector<float> selected(count);
  gegl_buffer_get(selection_.get(), &onCanvas, 1.0, Coverage(selection_.get()), selected.data(),
                  rect.width * int(sizeof(float)), GEGL_ABYSS_NONE);
  for (size_t i = 0; i < count; ++i) alpha[i] = Scaled(255, selected[i]);
}

PixelWorld* ReadCastWorld(hostsim::Host& host, const LayerSource& source, RunProgress* progress,
                          std::string* error) {
  const gint width = source.width(), height = source.height();
  // Small pages: on a virtual machine that backs memory when it is first touched, fresh huge
  // pages cost several times their small pages (for an 8000x8000 layer about 0.45 s against
  // under 0.2 s), and the module reads this world once.
  PixelWorld* world = host.MakeWorld(width, height, false, 0, true, false);
  if (world == nullptr) {
    *error = "the layer is too large for the effect (" + std::to_string(width) + "x" +
             std::to_string(height) + ")";
    return nullptr;
  }
  const gint rows = BandRows(width, source.tileHeight());
  std::vector<uint8_t> visible(size_t(width) * size_t(rows) * 4), alpha(size_t(width) * size_t(rows));
  for (gint y = 0; y < height; y += rows) {
    const GeglRectangle band = {0, y, width, std::min(rows, height - y)};
    source.ReadVisible(band, visible.data());
    source.ReadCast(band, visible.data(), alpha.data());
    auto toWorld = [&](int64_t first, int64_t end) {
      for (int64_t j = first; j < end; ++j) {
        auto* out = reinterpret_cast<Pixel8*>(static_cast<uint8_t*>(world->data) +
                                              size_t(y + j) * size_t(world->rowBytes));
        const uint8_t* a = &alpha[size_t(j) * size_t(width)];
        const uint8_t* v = &visible[size_t(j) * size_t(width) * 4];
        for (gint i = 0; i < width; ++i, v += 4) out[i] = Pixel8{a[i], v[0], v[1], v[2]};
      }
    };
    // On the host's threads, which also share the faults of the world's new pages.
    hostsim::ForRowBands(band.height, int64_t(band.height) * width * 4, host.serviceThreads, toWorld);
    if (!progress->Report(double(band.y + band.height) / height)) {
      host.FreeWorld(world);
      error->clear();
      return nullptr;
    }
  }
  return world;
}

void ReadImages(const LayerSource& source, shadowfx::RgbaImage* visible, shadowfx::RgbaImage* cast) {
  const gint width = source.width(), height = source.height();
  const GeglRectangle all = {0, 0, width, height};
  visible->width = cast->width = width;
  visible->height = cast->height = height;
  visible->pixels.assign(size_t(width) * size_t(height) * 4, 0);
  source.ReadVisible(all, visible->pixels.data());
  cast->pixels.assign(visible->pixels.size(), 0);
  std::vector<uint8_t> alpha(size_t(width) * size_t(height));
  source.ReadCast(all, visible->pixels.data(), alpha.data());
  for (size_t i = 0; i < alpha.size(); ++i) cast->pixels[i * 4 + 3] = alpha[i];
}

bool WriteFrame(const shadowfx::FrameImage& frame, gint32 drawable, int threads, RunProgress* progress,
                std::string* error) {
  if (gimp_drawable_width(drawable) != frame.width || gimp_drawable_height(drawable) != frame.height) {
    *error = "the new layer has not the size of the shadow";
    return false;
  }
  BufferRef buffer(drawable);
  if (buffer.get() == nullptr) {
    *error = "GIMP gave no pixels for the new layer";
    return false;
  }
  const TileSize tile = TileSizeOf(buffer.get());
  const gint rows = BandRows(frame.width, tile.height);
  const size_t stride = size_t(frame.width) * 4;
  std::vector<uint8_t> rgba(stride * size_t(rows));
  for (gint y = 0; y < frame.height; y += rows) {
    const GeglRectangle band = {0, y, frame.width, std::min(rows, frame.height - y)};
    auto toRgba = [&](int64_t first, int64_t end) {
      for (int64_t j = first; j < end; ++j) {
        const uint8_t* in = frame.base + size_t(y + j) * frame.stride;
        uint8_t* out = &rgba[size_t(j) * stride];
        if (frame.order == shadowfx::PixelOrder::Rgba) {
          std::memcpy(out, in, stride);
          continue;
        }
        for (gint i = 0; i < frame.width; ++i, in += 4, out += 4) {
          out[0] = in[1];
          out[1] = in[2];
          out[2] = in[3];
          out[3] = in[0];
        }
      }
    };
    hostsim::ForRowBands(band.height, int64_t(band.height) * int64_t(stride), threads, toRgba);
    // A new layer is transparent black, in every precision and colour space: its tiles
    // that stay so are not sent. Each run of the others in a row of tiles goes in one call.
    for (gint ty = 0; ty < band.height; ty += tile.height) {
      const gint th = std::min(tile.height, band.height - ty);
      const uint8_t* tileRow = &rgba[size_t(ty) * stride];
      auto send = [&](gint from, gint to) {
        if (from >= to) return;
        const GeglRectangle run = {from, y + ty, to - from, th};
        gegl_buffer_set(buffer.get(), &run, 0, StraightU8(buffer.get()), tileRow + size_t(from) * 4,
                        gint(stride));
      };
      gint runStart = 0;
      for (gint tx = 0; tx < frame.width; tx += tile.width) {
        const gint tw = std::min(tile.width, frame.width - tx);
        if (!Transparent(tileRow + size_t(tx) * 4, stride, tw, th)) continue;
        send(runStart, tx);
        runStart = tx + tw;
      }
      send(runStart, frame.width);
    }
    if (!progress->Report(double(band.y + band.height) / frame.height)) {
      error->clear();
      return false;
    }
  }
  gegl_buffer_flush(buffer.get());
  return true;
}

}  // namespace shadowfx_gimp
