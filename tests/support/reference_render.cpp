// Written from the closed forms: floor division, per-pixel placement, direct sums.
#include "tests/support/reference_render.h"

#include <cmath>

#include "tests/support/reference_blur.h"

namespace ref {

namespace {

// C++ division truncates toward zero, so a nonzero remainder with unlike signs needs one step
// down: -1 / 65536 gives 0 and becomes -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// Adding half a unit in the direction of the sign before truncating sends ties outward: 1.5 units
// become 2 and -1.5 become -2.
int32_t RoundHalfAway16(double v) { return static_cast<int32_t>(std::trunc(v * 65536 + (v < 0 ? -0.5 : 0.5))); }

}  // namespace

std::vector<uint32_t> ShiftLine(const std::vector<uint32_t>& line, int32_t amount) {
  const int64_t n = FloorDiv(amount, 65536);
  // Flooring keeps f non-negative even for leftward moves. An amount of -16384, a quarter pixel
  // left, gives n = -1 and f = 49152, so out[i] takes three quarters of in[i] and one quarter of
  // in[i+1].
  const int64_t f = int64_t{amount} - n * 65536;
  const int64_t len = static_cast<int64_t>(line.size());
  auto in = [&](int64_t k) -> int64_t { return k >= 0 && k < len ? line[static_cast<size_t>(k)] : 0; };
  std::vector<uint32_t> out(line.size());
  for (int64_t i = 0; i < len; ++i) {
    const int64_t sum = in(i - n - 1) * f + in(i - n) * (65536 - f);
    out[static_cast<size_t>(i)] = static_cast<uint32_t>(FloorDiv(sum + 32768, 65536));
  }
  return out;
}

Image ShiftImage(const Image& img, int32_t horizontal, int32_t vertical, int32_t rows, int32_t columns) {
  // Starting from a copy leaves rows and columns beyond the given limits unshifted. The limits are
  // not checked against the image, so they must not exceed its size.
  Image out = img;
  for (int32_t y = 0; y < rows; ++y) {
    for (int c = 0; c < 4; ++c) {
      std::vector<uint32_t> line(img.width);
      for (int32_t x = 0; x < img.width; ++x) line[x] = img.at(x, y, c);
      line = ShiftLine(line, horizontal);
      for (int32_t x = 0; x < img.width; ++x) out.at(x, y, c) = line[x];
    }
  }
  // Columns work on row results already rounded to whole values, so swapping the two passes could
  // change the last digit of a sample.
  const Image rowsDone = out;
  for (int32_t x = 0; x < columns; ++x) {
    for (int c = 0; c < 4; ++c) {
      std::vector<uint32_t> line(img.height);
      for (int32_t y = 0; y < img.height; ++y) line[y] = rowsDone.at(x, y, c);
      line = ShiftLine(line, vertical);
      for (int32_t y = 0; y < img.height; ++y) out.at(x, y, c) = line[y];
    }
  }
  return out;
}

Offset RenderOffset(int32_t angle, int32_t distance, int32_t dsxNum, uint32_t dsxDen, int32_t dsyNum,
                    uint32_t dsyDen) {
  // Angle 0 points up and 90 degrees points right. With no downsampling, angle 0 and a distance of
  // 2.5 pixels give ny16 = -163840, ypx = -2 and yf = -32768; the fraction keeps the sign of the
  // offset.
  const double a = (90.0 - angle / 65536.0) * 0.017453292519943295;
  const double d = distance / 65536.0;
  const double x = static_cast<double>(dsxNum) * (std::cos(a) * d) / static_cast<double>(dsxDen);
  const double y = static_cast<double>(dsyNum) * (std::sin(a) * d) / static_cast<double>(dsyDen);
  Offset o{};
  o.x16 = RoundHalfAway16(x);
  o.ny16 = -RoundHalfAway16(y);
  o.xpx = o.x16 / 65536;  // toward zero
  o.ypx = o.ny16 / 65536;
  o.xf = o.x16 - o.xpx * 65536;
  o.yf = o.ny16 - o.ypx * 65536;
  return o;
}

Image Render(const RenderCase& c) {
  const int32_t w = c.outWidth;
  const int32_t h = c.outHeight;
  Image out(w, h);
  const Offset o = RenderOffset(c.angle, c.distance, c.dsxNum, c.dsxDen, c.dsyNum, c.dsyDen);
  for (int32_t y = 0; y < c.layer.height; ++y) {
    for (int32_t x = 0; x < c.layer.width; ++x) {
      const int64_t tx = int64_t{x} + c.originX + o.xpx;
      const int64_t ty = int64_t{y} + c.originY + o.ypx;
      if (tx < 0 || ty < 0 || tx >= w || ty >= h) continue;
      for (int ch = 0; ch < 4; ++ch) out.at(static_cast<int32_t>(tx), static_cast<int32_t>(ty), ch) = c.layer.at(x, y, ch);
    }
  }
  // Only the fraction is left to shift, since whole pixels went into the placement above. A pixel
  // dropped there adds nothing here, even if its fraction would have reached the edge.
  if (c.quality == 1) out = ShiftImage(out, o.xf, o.yf, h, w);
  // The test is on the unscaled control, so a tiny blur still runs at the minimum radius of 2. At
  // 0 the intensity has no effect either, as it enters only through the blur's gain.
  if (c.blur != 0 && w > 0 && h > 0) {
    const double dsx = static_cast<double>(c.dsxNum) / c.dsxDen;
    const double dsy = static_cast<double>(c.dsyNum) / c.dsyDen;
    // The blur size is scaled by the mean of both downsampling factors: 8 pixels at 1 and 1/2
    // become 6.
    const int32_t blurValue = RoundHalfAway16((dsx + dsy) * 0.5 * (c.blur / 65536.0));
    std::vector<uint8_t> alpha(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) alpha[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(out.at(x, y, 0));
    alpha = Blur(alpha, w, h, BlurRadius(blurValue), BlurGain(c.intensity));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) out.at(x, y, 0) = alpha[static_cast<size_t>(y) * w + x];
  }
  // Colour is written even where alpha is 0, so only the layer's alpha affects the result.
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      out.at(x, y, 1) = c.color.red;
      out.at(x, y, 2) = c.color.green;
      out.at(x, y, 3) = c.color.blue;
    }
  }
  return out;
}

}  // namespace ref
