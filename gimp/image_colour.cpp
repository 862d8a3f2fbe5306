#include "gimp/image_colour.h"

namespace shadowfx_gimp {
namespace {

bool LinearPrecision(gint32 image) {
  switch (gimp_image_get_precision(image)) {
    case GIMP_PRECISION_U8_LINEAR:
    case GIMP_PRECISION_U16_LINEAR:
    case GIMP_PRECISION_U32_LINEAR:
    case GIMP_PRECISION_HALF_LINEAR:
    case GIMP_PRECISION_FLOAT_LINEAR:
    case GIMP_PRECISION_DOUBLE_LINEAR:
      return true;
    default:
      return false;
  }
}

// The image profile's colour space as babl knows it; null when the profile gives none.
const Babl* ImageSpace(gint32 image) {
  GimpColorProfile* profile = gimp_image_get_effective_color_profile(image);
  if (profile == nullptr) return nullptr;
  GError* error = nullptr;
  const Babl* space = gimp_color_profile_get_space(
      profile, GIMP_COLOR_RENDERING_INTENT_RELATIVE_COLORIMETRIC, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(profile);
  return space;
}

}  // namespace

const Babl* PixelSpace(gint32 drawable) {
  const gint32 image = gimp_item_get_image(drawable);
  const Babl* labelled = babl_format_get_space(gimp_drawable_get_format(drawable));
  const Babl* space = ImageSpace(image);
  if (space == nullptr || (labelled != space && LinearPrecision(image))) return labelled;
  return space;
}

GimpColorProfile* PixelProfile(gint32 drawable) {
  if (gimp_drawable_is_gray(drawable)) return gimp_color_profile_new_rgb_srgb();
  const gint32 image = gimp_item_get_image(drawable);
  const Babl* space = PixelSpace(drawable);
  const Babl* primaries = ImageSpace(image);
  if (space != nullptr && space == primaries) return gimp_image_get_effective_color_profile(image);
  // The numbers carry another label's curve: the image's primaries with that curve.
  if (space != nullptr && primaries != nullptr) {
    const Babl* curve = nullptr;
    babl_space_get(space, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &curve,
                   nullptr, nullptr);
    if (curve != nullptr) space = babl_space_with_trc(primaries, curve);
  }
  if (space != nullptr && !babl_space_is_gray(space)) {
    int length = 0;
    const char* icc = babl_space_get_icc(space, &length);
    GimpColorProfile* profile =
        icc != nullptr ? gimp_color_profile_new_from_icc_profile(reinterpret_cast<const guint8*>(icc),
                                                                gsize(length), nullptr)
                       : nullptr;
    if (profile != nullptr) return profile;
  }
  return gimp_color_profile_new_rgb_srgb();
}

Values InImageSpace(gint32 drawable, const Values& values) {
  Values v = values;
  if (gimp_drawable_is_gray(drawable)) return v;
  const gint32 image = gimp_item_get_image(drawable);
  const Babl* space = ImageSpace(image);
  if (space == nullptr) return v;
  const Babl* srgb = babl_format("R'G'B' u8");
  const uint8_t in[3] = {values.red, values.green, values.blue};
  uint8_t out[3] = {values.red, values.green, values.blue};
  // The plug-in's buffers may carry sRGB's label on the image's numbers: then babl turns
  // the bytes the module writes into linear light by the sRGB curve, and the colour must
  // be the image's linear values put through that curve.
  const Babl* labelled = babl_format_get_space(gimp_drawable_get_format(drawable));
  if (labelled != space && LinearPrecision(image)) {
    float linear[3];
    babl_process(babl_fish(srgb, babl_format_with_space("RGB float", space)), in, linear, 1);
    babl_process(babl_fish(babl_format("RGB float"), srgb), linear, out, 1);
  } else {
    babl_process(babl_fish(srgb, babl_format_with_space("R'G'B' u8", space)), in, out, 1);
  }
  v.red = out[0];
  v.green = out[1];
  v.blue = out[2];
  return v;
}

}  // namespace shadowfx_gimp
