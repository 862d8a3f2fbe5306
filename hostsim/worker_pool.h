// The host's worker threads: pieces of one job spread over cores, as a host spreads its
// pixel services over rows. One pool for the process, shared by every Host and thread.
#pragma once

#include <cstdint>
#include <functional>

// Windows builds whose runtime has no threads run every job on the caller.
#if !defined(_WIN32) || defined(_GLIBCXX_HAS_GTHREADS)
#define HOSTSIM_THREADS 1
#include <mutex>
#endif

namespace hostsim {

// Threads available to a job: the processor count, at least 1.
int HardwareThreads();

// Runs piece(i) for every i in [0, pieces) on at most `width` threads, the caller being
// one of them; returns when all have finished. Pieces run in no fixed order and may run
// at the same time; with width 1 (or one piece) they run in order on the caller. Several
// threads may run jobs at once.
void RunPieces(int64_t pieces, int width, const std::function<void(int64_t)>& piece);

// Pool threads free now, less the tickets already queued for them: about how many threads
// beyond the caller a job started now would get (0 when the pool is busy).
int IdleThreads();

// A lock for what pieces share; nothing to lock where every piece runs on the caller.
#if defined(HOSTSIM_THREADS)
using PieceMutex = std::mutex;
using PieceLock = std::lock_guard<std::mutex>;
#else
struct PieceMutex {};
struct PieceLock {
  explicit PieceLock(PieceMutex&) {}
  ~PieceLock() {}  // not trivial, so an unused lock draws no warning
};
#endif

}  // namespace hostsim
