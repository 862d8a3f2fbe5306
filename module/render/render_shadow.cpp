#include "module/render/render_shadow.h"

#include "module/blur/blur_shadow_alpha.h"
#include "module/common/fixed_point.h"
#include "module/common/host_text.h"
#include "module/common/param_index.h"
#include "module/common/shadow_offset.h"
#include "module/host/commands.h"
#include "module/shift/shift_sub_pixel.h"

namespace {

constexpr const char* kDeepOutput =
    "Drop Shadow renders 8-bit output only; the host handed it a 16-bit output world.";
constexpr const char* kOddOutput =
    "Drop Shadow cannot render into this output world: its sides must be 0 to 32767 pixels "
    "and its rows whole pixels apart, without overlapping.";
// The shift's line indices and the blur's rectangle are 16-bit.
constexpr int32_t kMaxSide = 32767;

// Every step writes the rows the world itself describes, and the column shift steps from
// row to row in whole pixels; a world that does not fit is refused before a byte is touched.
bool WorldFits(const PixelWorld& w) {
  if (w.width < 0 || w.height < 0 || w.width > kMaxSide || w.height > kMaxSide) return false;
  if (w.height <= 1) return true;
  const int64_t rowBytes = w.rowBytes < 0 ? -int64_t{w.rowBytes} : int64_t{w.rowBytes};
  return rowBytes % 4 == 0 && rowBytes >= int64_t{w.width} * 4;
}

// 32-bit arithmetic that wraps instead of overflowing, so results match plain sums.
int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// The whole part toward zero, kept to 16 bits, and what remains of the offset.
void SplitOffset(int32_t v16, int32_t* whole, int32_t* fraction) {
  *whole = Low16(v16 / 65536);
  *fraction = Sub(v16, static_cast<int32_t>(static_cast<uint32_t>(*whole) << 16));
}

}  // namespace

extern "C" ErrCode ColorizePixel(void* refcon, int32_t, int32_t, Pixel8*, Pixel8* out) {
  const Pixel8* color = static_cast<const Pixel8*>(refcon);
  out->red = color->red;
  out->green = color->green;
  out->blue = color->blue;
  return kErrNone;
}

ErrCode RenderShadow(InData* in, OutData* out, ParamDef** params, PixelWorld* output) {
  const UtilCallbacks* u = in->utils;
  // The colouring and the blur read four one-byte channels; refuse rather than scribble.
  if (WorldIsDeep(*output)) {
    PutText(u, out->message, kMessageBytes, kDeepOutput);
    out->flags |= kOutFlagShowMessage;
    return kErrBadWorld;
  }
  if (!WorldFits(*output)) {
    PutText(u, out->message, kMessageBytes, kOddOutput);
    out->flags |= kOutFlagShowMessage;
    return kErrBadWorld;
  }

  PixelWorld* layer = &params[ParamInput]->u.layer;
  const Fixed blur = params[ParamBlur]->u.slider.value;
  const int32_t w = output->width;
  const int32_t h = output->height;

  int32_t total = h;
  int32_t done = 0;
  ErrCode err = u->Fill(in->effectRef, nullptr, nullptr, output);
  if (err != kErrNone) return err;
  if (blur != 0) total = Add(total, Add(w, h));

  const ShadowOffset off =
      ComputeShadowOffset(in, params[ParamAngle]->u.angle.value, params[ParamDistance]->u.slider.value);
  int32_t xpx, xf, ypx, yf;
  SplitOffset(off.x16, &xpx, &xf);
  SplitOffset(Sub(0, off.y16), &ypx, &yf);  // downwards

  Rect src = layer->extent;
  const int32_t dx = Add(in->originX, xpx);
  const int32_t dy = Add(in->originY, ypx);
  Rect dst{Add(src.left, dx), Add(src.top, dy), Add(src.right, dx), Add(src.bottom, dy)};
  if (dst.right > w) {
    src.right = Sub(src.right, Sub(dst.right, w));
    dst.right = w;
  }
  if (dst.bottom > h) {
    src.bottom = Sub(src.bottom, Sub(dst.bottom, h));
    dst.bottom = h;
  }
  if (dst.top < 0) {
    src.top = Sub(src.top, dst.top);
    dst.top = 0;
  }
  if (dst.left < 0) {
    src.left = Sub(src.left, dst.left);
    dst.left = 0;
  }
  // Wholly outside leaves an empty or inverted pair, which the host copies as nothing.
  err = u->Copy(in->effectRef, layer, output, &src, &dst);
  if (err != kErrNone) return err;

  if (in->quality == 1) {
    done = Add(h, w);
    total = Add(total, Add(h, w));
    err = ShiftSubPixel(in, xf, yf, 0, total, output);
    if (err != kErrNone) return err;
  }

  if (blur != 0) {
    const double r = MeanDownsample(in) * (blur * kFixedToDouble);
    // The blur has no plan for an empty span; an empty world has nothing to soften.
    if (w > 0 && h > 0) {
      err = BlurShadowAlpha(in, out, ToFixedRounded(r), params[ParamIntensity]->u.slider.value, output);
    }
    done = Add(done, Add(h, w));
    if (err != kErrNone) return err;
  }

  Pixel8 color = params[ParamColor]->u.color.value;
  return u->Iterate(in, done, total, nullptr, nullptr, &color, ColorizePixel, output);
}
