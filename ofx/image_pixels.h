// Images as a host hands them over (bottom-up rows from the bottom-left pixel, their own
// bounds and row bytes, which may be padded or negative; bytes, 16-bit or float channels;
// RGBA, RGB or alpha alone; premultiplied, straight or opaque), and the pixel work of a
// render: the layer's alpha into the module's 8-bit world, the shadow and the layer out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "effect/tile_layout.h"
#include "module/host/records.h"
#include "ofx/frame_geometry.h"
#include "ofx/host_suites.h"

namespace shadowfx_ofx {

enum class Depth { Byte, Short, Float };
enum class Alpha { Opaque, Premultiplied, Straight };

struct ImageView {
  uint8_t* data = nullptr;  // the pixel at (bounds.x1, bounds.y1)
  PixelRect bounds;
  ptrdiff_t rowBytes = 0;
  Depth depth = Depth::Byte;
  int components = 4;  // 4 RGBA, 3 RGB, 1 alpha
  Alpha alpha = Alpha::Premultiplied;

  size_t PixelBytes() const { return size_t(components) * (depth == Depth::Byte ? 1 : depth == Depth::Short ? 2 : 4); }
  uint8_t* At(int32_t x, int32_t y) const {
    return data + ptrdiff_t(y - bounds.y1) * rowBytes + ptrdiff_t(x - bounds.x1) * ptrdiff_t(PixelBytes());
  }
  bool Holds(int32_t x, int32_t y) const { return x >= bounds.x1 && x < bounds.x2 && y >= bounds.y1 && y < bounds.y2; }
};

// The image's description from its property set; false with *cause when it is one this
// plug-in cannot read (no data, an unknown depth or components, rows shorter than a row).
bool DescribeImage(const Props& image, ImageView* view, std::string* cause);
// Depth and premultiplication by their OpenFX names.
bool DepthOf(const std::string& name, Depth* depth);
Alpha AlphaOf(const std::string& name);

// The layer's rows and columns in layerRect (from its top-left corner) as the module's
// layer world, alpha only (the module takes nothing else from the layer): transparent where
// the image does not reach.
void FillLayerWorld(const ImageView& source, const Placement& place, const shadowfx::TileRect& layerRect,
                    PixelWorld* world);

// The frame's pixels in own (rows and columns of the frame) into out: the shadow rendered
// in world (whose pixel (0, 0) is the frame's worldRect.left, worldRect.top), with the
// source drawn over it when given, in out's depth and premultiplication.
void ComposeTile(const PixelWorld& world, const shadowfx::TileRect& worldRect, const shadowfx::TileRect& own,
                 const ImageView* source, const Placement& place, const ImageView& out);

// Transparent black over the window's pixels outside the frame rectangle own.
void ClearOutside(const ImageView& out, const PixelRect& window, const PixelRect& own);

}  // namespace shadowfx_ofx
