#include "cli/frame_memory.h"

#include <algorithm>

#include "effect/frame_bands.h"

namespace shadowfx {
namespace {

uint64_t Pixels(int32_t w, int32_t h) { return uint64_t(std::max(0, w)) * uint64_t(std::max(0, h)); }

// libpng's read state, the stream's buffer, the allocator's rounding: well under this.
constexpr uint64_t kCodecState = 4u << 20;
// What the process holds besides the frame's buffers is part of what was measured as free,
// so only the frame's own margin is counted.
constexpr uint64_t kFrameMargin = 8u << 20;
// One encoder thread's zlib state at the highest level (deflate's window, hash chains and
// pending buffer, about 400 KB), rounded up.
constexpr uint64_t kDeflateState = 1u << 20;
// The encoder compresses bands of about this many bytes, each into a buffer of its own.
constexpr uint64_t kBandBytes = 1u << 20;
constexpr uint64_t kBandReserve = 64u << 10;
// A streamed layer's band of decoded rows.
constexpr uint64_t kReducedBandBytes = 4u << 20;

}  // namespace

int32_t ReducedBandRows(int32_t inputWidth, int32_t downsample) {
  const uint64_t blockRows = uint64_t(std::max(1, downsample)) * uint64_t(std::max(1, inputWidth)) * 4;
  return int32_t(std::max<uint64_t>(1, kReducedBandBytes / blockRows) * uint64_t(std::max(1, downsample)));
}

bool SameBuffers(const FrameShape& a, const FrameShape& b) {
  return a.inputWidth == b.inputWidth && a.inputHeight == b.inputHeight && a.inflatedWhole == b.inflatedWhole &&
         a.streamed == b.streamed && a.downsample == b.downsample &&
         a.layerWidth == b.layerWidth &&
         a.layerHeight == b.layerHeight && a.outputWidth == b.outputWidth &&
         a.outputHeight == b.outputHeight && a.composite == b.composite && a.flattened == b.flattened &&
         a.encoderThreads == b.encoderThreads;
}

uint64_t EstimateFramePeak(const FrameShape& s) {
  const uint64_t input = 4 * Pixels(s.inputWidth, s.inputHeight);
  const uint64_t rowBytesIn = 4 * uint64_t(std::max(0, s.inputWidth)) + 1;  // filtered, RGBA at most
  // Two rows of filtered bytes of up to 16 bits a channel, as the decoder holds them.
  const uint64_t decoder = 2 * (8 * uint64_t(std::max(0, s.inputWidth)) + 1);
  // The reader may hold a file whole while it decodes, up to the pixels' size and 16 MB.
  const uint64_t whole = std::min(s.fileBytes, input + uint64_t(std::max(0, s.inputHeight)) + (16u << 20));
  const bool reduced = s.layerWidth != s.inputWidth || s.layerHeight != s.inputHeight;
  const uint64_t layer = 4 * Pixels(s.layerWidth, s.layerHeight);  // a world or an image
  const uint64_t outPixels = Pixels(s.outputWidth, s.outputHeight);
  const uint64_t side = uint64_t(std::max(s.outputWidth, s.outputHeight));
  const uint64_t output = 4 * outPixels;
  // The module's blur: a byte plane, a 16-bit plane and the column sums; the shift's
  // scratch line; the host's log of Progress calls (one per row and column, twice).
  const uint64_t renderWork = 3 * outPixels + 8 * side + 4 * (side + 1) +
                              16 * 2 * (uint64_t(std::max(0, s.outputWidth)) + uint64_t(std::max(0, s.outputHeight)));
  // The encoded file is held whole before it is written: at worst the filtered rows
  // themselves with deflate's stored-block framing, in buffers that grow by doubling.
  const uint64_t rowBytes = 4 * uint64_t(std::max(0, s.outputWidth)) + 1;
  const uint64_t filtered = rowBytes * uint64_t(std::max(0, s.outputHeight));
  const uint64_t bands = filtered / kBandBytes + 1;
  const uint64_t encoded = 2 * (filtered + filtered / 1000 + bands * kBandReserve);
  const uint64_t threads = uint64_t(std::max(1, s.encoderThreads));
  const uint64_t encoderWork = threads * (4 * rowBytes + kDeflateState);
  // The layer world lives to the end. The layer is kept as an image only to be drawn over
  // the shadow: a reduced one from the start, a full-size one copied out of its world once
  // the output world has been copied into the image that is written.
  const uint64_t kept = s.composite ? layer : 0;
  const uint64_t keptEarly = reduced ? kept : 0;

  // A reduced layer is read into an image of its own, without room to inflate within its
  // rows: the stream goes whole into a buffer beside it.
  const uint64_t stream = reduced && s.inflatedWhole ? uint64_t(std::max(0, s.inputHeight)) * rowBytesIn : 0;
  // Streamed, a band of decoded rows is reduced into the layer's image as it fills.
  const uint64_t band = uint64_t(std::min(ReducedBandRows(s.inputWidth, s.downsample), std::max(1, s.inputHeight))) *
                        uint64_t(std::max(0, s.inputWidth)) * 4;
  const uint64_t reading = s.streamed ? layer + band + decoder : (reduced ? input : layer) + decoder + whole + stream;
  const uint64_t reducing = reduced && !s.streamed ? input + layer : 0;
  const uint64_t placing = reduced ? layer + layer : 0;  // the reduced image into its world
  // Bands take worlds of their own and their blur's rows while the frame renders, and keep
  // the worlds for the next frame.
  const uint64_t inBands = s.bands ? BandsSpareBytes(s.outputWidth, s.outputHeight) : 0;
  const uint64_t rendering = keptEarly + layer + output + renderWork + inBands;
  const uint64_t copying = s.flattened ? keptEarly + layer + output + output : 0;
  const uint64_t writing = kept + layer + output + encoded + encoderWork + inBands;
  return std::max({reading, reducing, placing, rendering, copying, writing}) + kCodecState +
         kFrameMargin;
}

}  // namespace shadowfx
