// One rectangle of the operation's output: cut into tiles that GEGL's threads take in turn,
// each rendered by the module in a world grown by the plan's margin, from the part of the
// layer that falls into it, and its own pixels composed straight into the output buffer.
// Every rectangle so made has the bytes of the same rectangle of the whole render.
#pragma once

#include <gegl.h>

#include <string>

#include "gegl/pixel_format.h"
#include "gegl/shadow_plan.h"

namespace shadowfx_gegl {

// Own pixels of a tile on each side: margins of up to 50 pixels cost at most 1.4 times a
// tile's pixels, while each thread's worlds stay at a few megabytes.
inline constexpr int32_t kTileSide = 512;

// roi (full-size coordinates, as GEGL gives them at every level) of the output from input,
// whose layer lies at layer, at GEGL's level of detail: level 0 full size, level L the
// layer's pixels reduced by 2^L, which GEGL's buffers hold for that level, rendered with a
// plan made for 1/2^L. Pixels outside the frame are transparent. False with *cause set when
// a tile fails (empty when memory ran out); the output then holds part of the render.
bool RenderArea(const ShadowPlan& plan, const GeglRectangle& layer, GeglBuffer* input, GeglBuffer* output,
                const GeglRectangle& roi, int level, const PixelFormat& format, std::string* cause);

// The layer as it is, for roi at level (transparent outside it).
void PassThrough(const GeglRectangle& layer, GeglBuffer* input, GeglBuffer* output, const GeglRectangle& roi, int level,
                 const PixelFormat& format);

}  // namespace shadowfx_gegl
