// The host's worker threads: pieces of one job spread over cores, as a host spreads its
// pixel services over rows. One pool for the process, shared by every Host and thread.
#pragma once

#include <cstdint>
#include <functional>

namespace hostsim {

// Threads available to a job: the processor count, at least 1.
int HardwareThreads();

// Runs piece(i) for every i in [0, pieces) on at most `width` threads, the caller being
// one of them; returns when all have finished. Pieces run in no fixed order and may run
// at the same time; with width 1 (or one piece) they run in order on the caller. Several
// threads may run jobs at once.
void RunPieces(int64_t pieces, int width, const std::function<void(int64_t)>& piece);

}  // namespace hostsim
