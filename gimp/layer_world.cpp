#include "gimp/layer_world.h"

#include <cstring>

namespace shadowfx_gimp {
namespace {

// Buffers taken from GIMP, released (and so written back) on every path.
class BufferRef {
 public:
  explicit BufferRef(gint32 drawable) : buffer_(gimp_drawable_get_buffer(drawable)) {}
  ~BufferRef() {
    if (buffer_ != nullptr) g_object_unref(buffer_);
  }
  BufferRef(const BufferRef&) = delete;
  BufferRef& operator=(const BufferRef&) = delete;
  GeglBuffer* get() const { return buffer_; }

 private:
  GeglBuffer* buffer_;
};

const Babl* StraightSrgb8(GeglBuffer* buffer) {
  return babl_format_with_space("R'G'B'A u8", gegl_buffer_get_format(buffer));
}

}  // namespace

void RgbaToArgb(uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i, p += 4) {
    const uint8_t a = p[3];
    p[3] = p[2];
    p[2] = p[1];
    p[1] = p[0];
    p[0] = a;
  }
}

void ArgbToRgba(uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i, p += 4) {
    const uint8_t a = p[0];
    p[0] = p[1];
    p[1] = p[2];
    p[2] = p[3];
    p[3] = a;
  }
}

bool ReadRgba(gint32 drawable, const GeglRectangle& rect, std::vector<uint8_t>* rgba,
              std::string* error) {
  BufferRef buffer(drawable);
  if (buffer.get() == nullptr) {
    *error = "GIMP gave no pixels for the layer";
    return false;
  }
  rgba->assign(size_t(rect.width) * size_t(rect.height) * 4, 0);
  if (rgba->empty()) return true;
  gegl_buffer_get(buffer.get(), &rect, 1.0, StraightSrgb8(buffer.get()), rgba->data(),
                  rect.width * 4, GEGL_ABYSS_NONE);
  return true;
}

PixelWorld* ReadLayerWorld(hostsim::Host& host, gint32 drawable, std::string* error) {
  const gint width = gimp_drawable_width(drawable), height = gimp_drawable_height(drawable);
  if (width <= 0 || height <= 0) {
    *error = "GIMP gave no size for the layer";
    return nullptr;
  }
  BufferRef buffer(drawable);
  if (buffer.get() == nullptr) {
    *error = "GIMP gave no pixels for the layer";
    return nullptr;
  }
  PixelWorld* world = host.MakeWorld(width, height);
  if (world == nullptr) {
    *error = "the layer is too large for the effect (" + std::to_string(width) + "x" +
             std::to_string(height) + ")";
    return nullptr;
  }
  const GeglRectangle rect = {0, 0, width, height};
  gegl_buffer_get(buffer.get(), &rect, 1.0, StraightSrgb8(buffer.get()), world->data,
                  world->rowBytes, GEGL_ABYSS_NONE);
  for (gint y = 0; y < height; ++y)
    RgbaToArgb(static_cast<uint8_t*>(world->data) + size_t(y) * size_t(world->rowBytes),
               size_t(width));
  return world;
}

bool WriteWorld(PixelWorld* world, gint32 drawable, std::string* error) {
  if (gimp_drawable_width(drawable) != world->width ||
      gimp_drawable_height(drawable) != world->height) {
    *error = "the new layer has not the size of the shadow";
    return false;
  }
  BufferRef buffer(drawable);
  if (buffer.get() == nullptr) {
    *error = "GIMP gave no pixels for the new layer";
    return false;
  }
  for (int32_t y = 0; y < world->height; ++y)
    ArgbToRgba(static_cast<uint8_t*>(world->data) + size_t(y) * size_t(world->rowBytes),
               size_t(world->width));
  const GeglRectangle rect = {0, 0, world->width, world->height};
  gegl_buffer_set(buffer.get(), &rect, 0, StraightSrgb8(buffer.get()), world->data,
                  world->rowBytes);
  gegl_buffer_flush(buffer.get());
  return true;
}

}  // namespace shadowfx_gimp
