// The module's part of a frame in bands on every core against the same frame in one piece,
// on one thread and with the host's services on every core; and with tiles allowed.
#pragma once

#include <cstddef>
#include <cstdint>

struct BandCase {
  int32_t layerWidth = 0, layerHeight = 0, blur = 0;
  int32_t outWidth = 0, outHeight = 0;
  int threads = 0;
  size_t pieces = 0;           // the bands' pieces of work
  double onePieceMs = 0;       // one thread
  double servicesMs = 0;       // one piece, the host's fill, copy and colouring on every core
  double bandsMs = 0;          // in bands on every core
  size_t tilePieces = 0;       // with tiles allowed (a video filter's, a preview's bands)
  double tilesMs = 0;
  double servicesCpuMs = 0;    // CPU time of the process, over every thread
  double bandsCpuMs = 0;
};

// Angle 120, Distance 5.4, Intensity 100, high quality, as the stage bench.
BandCase RunBandCase(int32_t layerWidth, int32_t layerHeight, int32_t blur, int reps);

// One frame of that case in bands in this process, for its peak memory: the output world's
// bytes.
uint64_t RenderInBandsOnce(int32_t layerWidth, int32_t layerHeight, int32_t blur);
