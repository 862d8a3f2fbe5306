#include "gegl/pixel_format.h"

namespace shadowfx_gegl {

PixelFormat FormatFor(const Babl* source) {
  PixelFormat f;
  const Babl* space = source != nullptr ? babl_format_get_space(source) : nullptr;
  f.shadow = babl_format_with_space("R'G'B'A u8", space);
  f.pixels = f.shadow;
  if (source == nullptr) return f;
  const int flags = babl_get_model_flags(babl_format_get_model(source));
  bool bytes = true;
  for (int i = 0; i < babl_format_get_n_components(source); ++i)
    bytes = bytes && babl_format_get_type(source, i) == babl_type("u8");
  // Converted to straight R'G'B'A u8 and back without a loss.
  const bool lossless = bytes && (flags & BABL_MODEL_FLAG_NONLINEAR) != 0 &&
                        (flags & BABL_MODEL_FLAG_ASSOCIATED) == 0 &&
                        (flags & (BABL_MODEL_FLAG_RGB | BABL_MODEL_FLAG_GRAY)) != 0;
  if (lossless) return f;
  const char* deep = (flags & BABL_MODEL_FLAG_NONLINEAR) != 0    ? "R'aG'aB'aA float"
                     : (flags & BABL_MODEL_FLAG_PERCEPTUAL) != 0 ? "R~aG~aB~aA float"
                                                                 : "RaGaBaA float";
  f.pixels = babl_format_with_space(deep, space);
  return f;
}

}  // namespace shadowfx_gegl
