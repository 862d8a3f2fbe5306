#include "ofx/frame_geometry.h"

#include <algorithm>
#include <cmath>

namespace shadowfx_ofx {
namespace {

using shadowfx::TileRect;

TileRect Clip(const TileRect& r, int32_t width, int32_t height) {
  TileRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width), std::min(r.bottom, height)};
  if (c.left >= c.right || c.top >= c.bottom) return {};
  return c;
}

bool EmptyTile(const TileRect& r) { return r.left >= r.right || r.top >= r.bottom; }

TileRect Hull(const TileRect& a, const TileRect& b) {
  if (EmptyTile(a)) return b;
  if (EmptyTile(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// 1/N for a whole N, within what a host's float arithmetic leaves of it.
int32_t WholeFactor(double scale) {
  if (!(scale > 0) || scale > 1) return 0;
  const double n = std::round(1.0 / scale);
  if (n < 1 || n > 30000) return 0;
  return std::fabs(1.0 / scale - n) <= 1e-6 * n ? int32_t(n) : 0;
}

Fixed Rounded(double v) {
  const double scaled = std::round(v * 65536.0);
  return Fixed(std::clamp(scaled, double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
  PixelRect r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
  return r.Empty() ? PixelRect{} : r;
}

PixelRect Union(const PixelRect& a, const PixelRect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

ModuleScale ScaleFor(double scaleX, double scaleY, int32_t quality) {
  ModuleScale s;
  s.render.quality = quality;
  const int32_t nx = WholeFactor(scaleX), ny = WholeFactor(scaleY);
  if (nx != 0 && nx == ny) {
    s.downsample = nx;
    s.render.dsxDen = s.render.dsyDen = uint32_t(nx);
    return s;
  }
  const double mean = (scaleX + scaleY) * 0.5;
  s.controlScale = mean > 0 && std::isfinite(mean) ? mean : 1;
  return s;
}

hostsim::Controls ScaledControls(const hostsim::Controls& controls, const ModuleScale& scale) {
  if (scale.controlScale == 1) return controls;
  hostsim::Controls c = controls;
  c.distance = Rounded(controls.distance / 65536.0 * scale.controlScale);
  c.blur = Rounded(controls.blur / 65536.0 * scale.controlScale);
  return c;
}

PixelRect Placement::FrameRect() const {
  return {FrameLeft(), FrameTop() - frame.height, FrameLeft() + frame.width, FrameTop()};
}

TileRect Placement::ToFrame(const PixelRect& r) const {
  const int64_t left = int64_t(r.x1) - FrameLeft(), right = int64_t(r.x2) - FrameLeft();
  const int64_t top = int64_t(FrameTop()) - r.y2, bottom = int64_t(FrameTop()) - r.y1;
  auto hold = [](int64_t v, int32_t side) { return int32_t(std::clamp<int64_t>(v, 0, side)); };
  return Clip({hold(left, frame.width), hold(top, frame.height), hold(right, frame.width), hold(bottom, frame.height)},
              frame.width, frame.height);
}

TileRect Placement::WorldOf(const TileRect& own) const {
  if (EmptyTile(own)) return {};
  return Clip({own.left - margin, own.top - margin, own.right + margin, own.bottom + margin}, frame.width,
              frame.height);
}

TileRect Placement::LayerUnder(const TileRect& world) const {
  if (EmptyTile(world)) return {};
  const int32_t dx = frame.originX + shift.wholeX, dy = frame.originY + shift.wholeY;
  return Clip({world.left - dx, world.top - dy, world.right - dx, world.bottom - dy}, layer.Width(), layer.Height());
}

TileRect Placement::LayerIn(const TileRect& own) const {
  if (EmptyTile(own)) return {};
  return Clip({own.left - frame.originX, own.top - frame.originY, own.right - frame.originX,
               own.bottom - frame.originY},
              layer.Width(), layer.Height());
}

PixelRect Placement::LayerToPixels(const TileRect& r) const {
  if (EmptyTile(r)) return {};
  return {layer.x1 + r.left, layer.y2 - r.bottom, layer.x1 + r.right, layer.y2 - r.top};
}

PixelRect Placement::Definition() const {
  if (layer.Empty()) return {};
  const int32_t w = layer.Width(), h = layer.Height();
  const int32_t x = frame.originX + shift.wholeX, y = frame.originY + shift.wholeY;
  TileRect reach = Clip({x - spread.x, y - spread.y, x + w + spread.x, y + h + spread.y}, frame.width, frame.height);
  if (composite)
    reach = Hull(reach, Clip({frame.originX, frame.originY, frame.originX + w, frame.originY + h}, frame.width,
                             frame.height));
  if (EmptyTile(reach)) return {};
  return {FrameLeft() + reach.left, FrameTop() - reach.bottom, FrameLeft() + reach.right, FrameTop() - reach.top};
}

PixelRect Placement::SourceNeeded(const PixelRect& window) const {
  const TileRect own = ToFrame(window);
  if (EmptyTile(own)) return {};
  TileRect need = LayerUnder(WorldOf(own));
  if (composite) need = Hull(need, LayerIn(own));
  return LayerToPixels(need);
}

}  // namespace shadowfx_ofx
