#include "gimp/canvas_blend.h"

#include <vector>

namespace shadowfx_gimp {

void BlendOver(const uint8_t* top, uint8_t* bottom, size_t count, const LayerLook& look) {
  const Babl* bytes = babl_format_with_space("R'G'B'A u8", look.space);
  const Babl* floats = babl_format_with_space(look.linear ? "RGBA float" : "R'G'B'A float", look.space);
  std::vector<float> t(count * 4), b(count * 4);
  babl_process(babl_fish(bytes, floats), top, t.data(), long(count));
  babl_process(babl_fish(bytes, floats), bottom, b.data(), long(count));
  const float opacity = float(look.opacity);
  for (size_t i = 0; i < count; ++i) {
    float* in = &b[i * 4];
    const float* layer = &t[i * 4];
    const float layerAlpha = layer[3] * opacity;
    const float outAlpha = layerAlpha + in[3] - layerAlpha * in[3];
    if (outAlpha != 0.0f) {
      const float layerWeight = layerAlpha / outAlpha, inWeight = 1.0f - layerWeight;
      for (int c = 0; c < 3; ++c) in[c] = layer[c] * layerWeight + in[c] * inWeight;
    }
    in[3] = outAlpha;
  }
  babl_process(babl_fish(floats, bytes), b.data(), bottom, long(count));
}

}  // namespace shadowfx_gimp
