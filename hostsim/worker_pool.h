// The host's worker threads: pieces of one job spread over cores, as a host spreads its
// pixel services over rows. One pool for the process, shared by every Host and thread, that
// never runs more threads than the process has cores, counting the threads that wait for
// their jobs and the host's own threads that claim a core.
#pragma once

#include <cstdint>
#include <functional>

// Windows builds whose runtime has no threads run every job on the caller.
#if !defined(_WIN32) || defined(_GLIBCXX_HAS_GTHREADS)
#define HOSTSIM_THREADS 1
#include <mutex>
#endif

namespace hostsim {

// Threads available to a job: the processors this process may run on, at least 1.
int HardwareThreads();

// Runs piece(i) for every i in [0, pieces) on at most `width` threads, the caller being
// one of them; returns when all have finished. Pieces run in no fixed order and may run
// at the same time; with width 1 (or one piece) they run in order on the caller. Several
// threads may run jobs at once, and pieces may run jobs of their own. longPieces: each
// piece runs a long time (a frame of a batch), and threads in HelpUntil never take one.
void RunPieces(int64_t pieces, int width, const std::function<void(int64_t)>& piece,
               bool longPieces = false);

// Lends the calling thread to the pool until done() holds: it runs other jobs' pieces (not
// long ones) meanwhile, asking done() after each and at least every pollMs while there is
// nothing to run. For a thread that must wait (a frame for memory) while others could use
// its core; it counts as idle meanwhile. (Without threads it returns at once.)
void HelpUntil(const std::function<bool()>& done, int pollMs);

// About how many threads beyond the caller a job started now would get (0 when the cores
// are taken): the pool's threads free now, no more than the cores that threads holding one
// leave, and no more than an even share of the cores among the threads that render at once
// (CoreClaim).
int IdleThreads();

// For the life of the claim, the calling thread holds one of the process's cores: a host's
// thread doing a frame's work, so that jobs started meanwhile, its own or other threads',
// take only the cores left, shared evenly among the threads holding one. A thread in a job
// of the pool, or waiting for one it started, holds its core already; claims nest.
class CoreClaim {
 public:
  CoreClaim();
  ~CoreClaim();
  CoreClaim(const CoreClaim&) = delete;
  CoreClaim& operator=(const CoreClaim&) = delete;

 private:
  [[maybe_unused]] bool counted_ = false;
};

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
