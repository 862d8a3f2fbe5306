#include "ofx/image_pixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "effect/layer_pixels.h"
#include "effect/pixel_rows.h"

namespace shadowfx_ofx {
namespace {

using shadowfx::TileRect;

// b / 255.0 for every byte b, the same doubles as the division, which would otherwise be
// done for each channel of every pixel.
constexpr std::array<double, 256> kByteUnit = [] {
  std::array<double, 256> t{};
  for (int b = 0; b < 256; ++b) t[size_t(b)] = b / 255.0;
  return t;
}();

// std::lround of x in [0, 65535], 0 for a NaN (as lround's result in a byte or a short), inline
// rather than the library's call at every channel: x less its whole part is exact.
uint32_t Nearest(double x) {
  if (!(x >= 0)) return 0;
  const uint32_t whole = uint32_t(x);
  return whole + (x - whole >= 0.5 ? 1 : 0);
}

uint8_t AlphaByte(const ImageView& image, const uint8_t* p) {
  if (image.components == 3) return 255;
  const int a = image.components == 4 ? 3 : 0;
  switch (image.depth) {
    case Depth::Byte: return p[a];
    case Depth::Short: {
      uint16_t v;
      std::memcpy(&v, p + 2 * a, 2);
      return uint8_t((uint32_t(v) * 255 + 32767) / 65535);
    }
    case Depth::Float: {
      float v;
      std::memcpy(&v, p + 4 * a, 4);
      if (!(v > 0)) return 0;
      return v >= 1 ? 255 : uint8_t(Nearest(double(v) * 255.0));
    }
  }
  return 0;
}

// A channel in [0, 1] units (floats as they are).
double Channel(Depth depth, const uint8_t* p, int i) {
  switch (depth) {
    case Depth::Byte: return kByteUnit[p[i]];
    case Depth::Short: {
      uint16_t v;
      std::memcpy(&v, p + 2 * i, 2);
      return v / 65535.0;
    }
    case Depth::Float: {
      float v;
      std::memcpy(&v, p + 4 * i, 4);
      return v;
    }
  }
  return 0;
}

void PutChannel(Depth depth, uint8_t* p, int i, double v) {
  switch (depth) {
    case Depth::Byte: p[i] = uint8_t(Nearest(std::clamp(v, 0.0, 1.0) * 255.0)); return;
    case Depth::Short: {
      const uint16_t s = uint16_t(Nearest(std::clamp(v, 0.0, 1.0) * 65535.0));
      std::memcpy(p + 2 * i, &s, 2);
      return;
    }
    case Depth::Float: {
      const float f = float(v);
      std::memcpy(p + 4 * i, &f, 4);
      return;
    }
  }
}

// The source pixel as red, green, blue, alpha in its own terms (straight or premultiplied):
// RGB opaque, alpha alone black.
void ReadPixel(const ImageView& image, const uint8_t* p, double out[4]) {
  if (image.components == 1) {
    out[0] = out[1] = out[2] = 0;
    out[3] = Channel(image.depth, p, 0);
    return;
  }
  for (int i = 0; i < 3; ++i) out[i] = Channel(image.depth, p, i);
  out[3] = image.components == 4 ? Channel(image.depth, p, 3) : 1.0;
}

void WritePixel(const ImageView& out, uint8_t* p, const double v[4]) {
  for (int i = 0; i < 4; ++i) PutChannel(out.depth, p, i, v[i]);
}

// The layer over the shadow (colour rgb and alpha s, straight, in [0, 1]), in the output's
// premultiplication. Where the layer is opaque its values pass unchanged, floats beyond
// [0, 1] included.
void Over(const double layer[4], Alpha layerAlpha, const double shadow[4], bool straightOut, double out[4]) {
  const double la = layer[3];
  const double k = 1.0 - std::clamp(la, 0.0, 1.0);
  if (k == 0) {
    for (int i = 0; i < 4; ++i) out[i] = layer[i];
    return;
  }
  const bool layerStraight = layerAlpha == Alpha::Straight;
  const double a = la + shadow[3] * k;
  for (int i = 0; i < 3; ++i) {
    const double lp = layerStraight ? layer[i] * la : layer[i];
    const double p = lp + shadow[i] * shadow[3] * k;
    out[i] = straightOut ? (a > 0 ? p / a : 0) : p;
  }
  out[3] = a;
}

}  // namespace

bool DepthOf(const std::string& name, Depth* depth) {
  if (name == ofx::kOfxBitDepthByte) *depth = Depth::Byte;
  else if (name == ofx::kOfxBitDepthShort) *depth = Depth::Short;
  else if (name == ofx::kOfxBitDepthFloat) *depth = Depth::Float;
  else return false;
  return true;
}

Alpha AlphaOf(const std::string& name) {
  if (name == ofx::kOfxImageUnPreMultiplied) return Alpha::Straight;
  if (name == ofx::kOfxImageOpaque) return Alpha::Opaque;
  return Alpha::Premultiplied;
}

bool DescribeImage(const Props& image, ImageView* view, std::string* cause) {
  view->data = static_cast<uint8_t*>(image.Pointer(ofx::kOfxImagePropData));
  int b[4] = {0, 0, 0, 0};
  if (view->data == nullptr || !image.Ints(ofx::kOfxImagePropBounds, b, 4)) {
    *cause = "the host's image has no pixels or no bounds";
    return false;
  }
  view->bounds = {b[0], b[1], b[2], b[3]};
  view->rowBytes = image.Int(ofx::kOfxImagePropRowBytes);
  const std::string depth = image.String(ofx::kOfxImageEffectPropPixelDepth);
  const std::string comps = image.String(ofx::kOfxImageEffectPropComponents);
  if (!DepthOf(depth, &view->depth)) {
    *cause = "the host's image has the depth '" + depth + "', not bytes, 16-bit or float";
    return false;
  }
  if (comps == ofx::kOfxImageComponentRGBA) view->components = 4;
  else if (comps == ofx::kOfxImageComponentRGB) view->components = 3;
  else if (comps == ofx::kOfxImageComponentAlpha) view->components = 1;
  else {
    *cause = "the host's image has the components '" + comps + "', not RGBA, RGB or alpha";
    return false;
  }
  view->alpha = AlphaOf(image.String(ofx::kOfxImageEffectPropPreMultiplication));
  if (view->components == 3) view->alpha = Alpha::Opaque;
  const int64_t row = int64_t(std::max(view->bounds.Width(), 0)) * int64_t(view->PixelBytes());
  if (view->bounds.Height() > 1 && std::abs(int64_t(view->rowBytes)) < row) {
    *cause = "the host's image rows are shorter than its bounds";
    return false;
  }
  return true;
}

void FillLayerWorld(const ImageView& source, const Placement& place, const TileRect& layerRect, PixelWorld* world) {
  const PixelRect r = place.LayerToPixels(layerRect);
  // Columns of the image's bounds that the rows share.
  const int32_t x1 = std::max(r.x1, source.bounds.x1), x2 = std::min(r.x2, source.bounds.x2);
  const size_t bpp = source.PixelBytes();
  for (int32_t row = 0; row < world->height; ++row) {
    uint8_t* dst = static_cast<uint8_t*>(world->data) + size_t(row) * size_t(world->rowBytes);
    std::memset(dst, 0, size_t(world->width) * 4);
    const int32_t y = r.y2 - 1 - row;
    if (y < source.bounds.y1 || y >= source.bounds.y2 || x1 >= x2) continue;
    const uint8_t* src = source.At(x1, y);
    for (int32_t x = x1; x < x2; ++x, src += bpp) dst[size_t(x - r.x1) * 4] = AlphaByte(source, src);
  }
}

void ComposeTile(const PixelWorld& world, const TileRect& worldRect, const TileRect& own, const ImageView* source,
                 const Placement& place, const ImageView& out) {
  const bool straightOut = out.alpha == Alpha::Straight;
  const bool bytesExact = out.depth == Depth::Byte && straightOut && out.components == 4 &&
                          (source == nullptr || source->depth == Depth::Byte);
  const int32_t w = place.layer.Width(), h = place.layer.Height();
  const int32_t frameLeft = place.FrameLeft();
  // The tile's columns that the output holds, and those that the layer covers, as ranges
  // worked out once rather than tested at every pixel (in 64 bits: a host's bounds may lie
  // anywhere).
  auto column = [frameLeft](int32_t x) { return int64_t(x) - frameLeft; };
  const int32_t c1 = int32_t(std::max<int64_t>(own.left, column(out.bounds.x1)));
  const int32_t c2 = int32_t(std::min<int64_t>(own.right, column(out.bounds.x2)));
  if (c1 >= c2) return;
  int32_t l1 = c2, l2 = c2;
  if (source != nullptr) {
    l1 = int32_t(std::clamp<int64_t>(std::max<int64_t>(place.frame.originX, column(source->bounds.x1)), c1, c2));
    l2 = int32_t(std::clamp<int64_t>(std::min<int64_t>(int64_t(place.frame.originX) + w, column(source->bounds.x2)),
                                     l1, c2));
  }
  for (int32_t r = own.top; r < own.bottom; ++r) {
    const int32_t y = place.FrameTop() - 1 - r;
    if (y < out.bounds.y1 || y >= out.bounds.y2) continue;
    const uint8_t* shadowRow = static_cast<const uint8_t*>(world.data) + size_t(r - worldRect.top) * size_t(world.rowBytes);
    const int32_t ly = r - place.frame.originY;
    const bool rowOnLayer = source != nullptr && ly >= 0 && ly < h && y >= source->bounds.y1 && y < source->bounds.y2;
    const int32_t on1 = rowOnLayer ? l1 : c2, on2 = rowOnLayer ? l2 : c2;
    if (bytesExact) {
      // The shadow (alpha, red, green, blue) as straight RGBA, the layer's pixels over it.
      shadowfx::ArgbToRgbaRow(shadowRow + size_t(c1 - worldRect.left) * 4, out.At(frameLeft + c1, y), c2 - c1);
      if (on1 >= on2) continue;
      if (source->components == 4) {
        shadowfx::OverRow(source->At(frameLeft + on1, y), out.At(frameLeft + on1, y), on2 - on1);
        continue;
      }
      const uint8_t* p = source->At(frameLeft + on1, y);
      uint8_t* o = out.At(frameLeft + on1, y);
      for (int32_t c = on1; c < on2; ++c, p += source->components, o += 4) {
        uint8_t layer[4] = {0, 0, 0, 255};
        if (source->components == 1) layer[3] = p[0];
        else std::memcpy(layer, p, size_t(source->components));
        uint8_t shadow[4];
        std::memcpy(shadow, o, 4);
        shadowfx::OverPixel(layer, shadow, o);
      }
      continue;
    }
    for (int32_t c = c1; c < c2; ++c) {
      const int32_t x = frameLeft + c;
      const uint8_t* s = shadowRow + size_t(c - worldRect.left) * 4;  // alpha, red, green, blue
      uint8_t* o = out.At(x, y);
      const double shadow[4] = {kByteUnit[s[1]], kByteUnit[s[2]], kByteUnit[s[3]], kByteUnit[s[0]]};
      double v[4];
      if (c >= on1 && c < on2) {
        double layer[4];
        ReadPixel(*source, source->At(x, y), layer);
        Over(layer, source->alpha, shadow, straightOut, v);
      } else {
        for (int i = 0; i < 3; ++i) v[i] = straightOut ? shadow[i] : shadow[i] * shadow[3];
        v[3] = shadow[3];
      }
      WritePixel(out, o, v);
    }
  }
}

void ClearOutside(const ImageView& out, const PixelRect& window, const PixelRect& own) {
  const PixelRect area = Intersect(window, out.bounds);
  const size_t bpp = out.PixelBytes();
  for (int32_t y = area.y1; y < area.y2; ++y) {
    uint8_t* row = out.At(area.x1, y);
    if (own.Empty() || y < own.y1 || y >= own.y2) {
      std::memset(row, 0, size_t(area.Width()) * bpp);
      continue;
    }
    const int32_t left = std::clamp(own.x1, area.x1, area.x2), right = std::clamp(own.x2, area.x1, area.x2);
    std::memset(row, 0, size_t(left - area.x1) * bpp);
    std::memset(out.At(right, y), 0, size_t(area.x2 - right) * bpp);
  }
}

}  // namespace shadowfx_ofx
