#include "cli/frame_memory.h"

#include <algorithm>

namespace shadowfx {
namespace {

uint64_t Pixels(int32_t w, int32_t h) { return uint64_t(std::max(0, w)) * uint64_t(std::max(0, h)); }

// zlib's inflate or deflate state and window, libpng's row buffers beyond one row, the
// stream's buffer, the allocator's rounding: well under this for any frame.
constexpr uint64_t kCodecState = 4u << 20;
// What the process holds besides the frame's buffers is part of what was measured as free,
// so only the frame's own margin is counted.
constexpr uint64_t kFrameMargin = 8u << 20;

}  // namespace

uint64_t EstimateFramePeak(const FrameShape& s) {
  const uint64_t input = 4 * Pixels(s.inputWidth, s.inputHeight);
  // Row pointers of the decoder and two rows of filtered bytes (up to 16 bits per channel).
  const uint64_t decoder = 8 * uint64_t(s.inputHeight) + 2 * (8 * uint64_t(s.inputWidth) + 1);
  const bool reduced = s.layerWidth != s.inputWidth || s.layerHeight != s.inputHeight;
  const uint64_t layerImage = reduced ? 4 * Pixels(s.layerWidth, s.layerHeight) : 0;
  const uint64_t layerWorld = 4 * Pixels(s.layerWidth, s.layerHeight);
  const uint64_t outPixels = Pixels(s.outputWidth, s.outputHeight);
  const uint64_t side = uint64_t(std::max(s.outputWidth, s.outputHeight));
  const uint64_t outputWorld = 4 * outPixels;
  // The module's blur: a byte plane, a 16-bit plane and the column sums; the shift's
  // scratch line; the host's log of Progress calls (one per row and column, twice).
  const uint64_t renderWork = 3 * outPixels + 8 * side + 4 * (side + 1) +
                              16 * 2 * (uint64_t(s.outputWidth) + uint64_t(s.outputHeight));
  const uint64_t outputImage = 4 * outPixels;
  // The encoder's row pointers and filter rows.
  const uint64_t encoder = 8 * uint64_t(s.outputHeight) + 6 * (4 * uint64_t(s.outputWidth) + 1);
  // The decoded input is let go once the layer world holds it, unless it is the layer
  // drawn over the shadow.
  const uint64_t kept = s.composite ? (reduced ? layerImage : input) : 0;

  const uint64_t reading = input + decoder;
  const uint64_t placing = input + layerImage + layerWorld;
  const uint64_t rendering = kept + layerWorld + outputWorld + renderWork;
  const uint64_t converting = kept + outputWorld + outputImage;
  const uint64_t writing = kept + outputImage + encoder;
  return std::max({reading, placing, rendering, converting, writing}) + kCodecState + kFrameMargin;
}

}  // namespace shadowfx
