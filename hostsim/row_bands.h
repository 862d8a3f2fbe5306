// Rows of a large pixel service split into bands for the host's worker threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "hostsim/worker_pool.h"

namespace hostsim {

// Below this many bytes a call stays on its thread: waking others would cost more.
constexpr int64_t kBandedBytes = int64_t(1) << 20;

// Calls band(first, end) over [0, rows) in contiguous bands on up to `threads` threads;
// one band on the caller when the work is small.
inline void ForRowBands(int64_t rows, int64_t bytes, int threads,
                        const std::function<void(int64_t, int64_t)>& band) {
  if (rows <= 0) return;
  if (threads <= 1 || bytes < kBandedBytes || rows == 1) {
    band(0, rows);
    return;
  }
  // A few bands a thread even out rows of unequal cost.
  const int64_t pieces = std::min<int64_t>(rows, int64_t(threads) * 4);
  RunPieces(pieces, threads, [&](int64_t i) { band(rows * i / pieces, rows * (i + 1) / pieces); });
}

}  // namespace hostsim
