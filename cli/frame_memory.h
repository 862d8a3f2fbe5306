// How much memory one frame takes at its peak, worked out before anything is allocated.
// The one place to change when the frame's buffers change.
#pragma once

#include <cstdint>

namespace shadowfx {

struct FrameShape {
  uint64_t fileBytes = 0;   // the input file's size; 0 for a stream
  int32_t inputWidth = 0;   // as the PNG declares it
  int32_t inputHeight = 0;
  int32_t layerWidth = 0;   // after --downsample
  int32_t layerHeight = 0;
  int32_t outputWidth = 0;  // the frame the module asks for
  int32_t outputHeight = 0;
  bool composite = false;   // the layer is kept to be drawn over the shadow
  bool flattened = false;   // the output is copied into an image of its own before writing
  // The file is inflated whole before its rows are placed (a plain 8-bit RGB or RGBA file),
  // into a buffer of its own when the rows go into an image to be reduced.
  bool inflatedWhole = false;
  int encoderThreads = 1;
  bool bands = false;       // it may be rendered in bands (effect/frame_bands.h)
  // A reduced layer whose rows are reduced as they are decoded, a band of ReducedBandRows
  // at a time, rather than decoded whole first.
  bool streamed = false;
  int32_t downsample = 1;
};

// The rows a streamed layer is decoded in at a time: a whole number of blocks of the
// factor, about a few megabytes.
int32_t ReducedBandRows(int32_t inputWidth, int32_t downsample);

// Whether two frames take buffers of the same sizes (their files' sizes aside).
bool SameBuffers(const FrameShape& a, const FrameShape& b);

// Bytes: the largest sum of buffers alive at one time while the frame is read, rendered
// and written, with a margin for the allocator and the codecs' own state.
uint64_t EstimateFramePeak(const FrameShape& shape);

}  // namespace shadowfx
