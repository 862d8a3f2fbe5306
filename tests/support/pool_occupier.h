// Holds every thread of the host's worker pool with a job of long pieces from construction
// until destruction, for tests of what a busy pool does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hostsim/worker_pool.h"

namespace shadowfx_test {

class PoolOccupier {
 public:
  explicit PoolOccupier(int threads) {
    occupier_ = std::thread([this, threads] {
      hostsim::RunPieces(
          threads, threads,
          [this](int64_t) {
            busy_.fetch_add(1);
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return release_; });
          },
          true);
    });
    while (busy_.load() < threads) std::this_thread::yield();
  }
  ~PoolOccupier() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    changed_.notify_all();
    occupier_.join();
  }
  PoolOccupier(const PoolOccupier&) = delete;
  PoolOccupier& operator=(const PoolOccupier&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool release_ = false;
  std::atomic<int> busy_{0};
  std::thread occupier_;
};

}  // namespace shadowfx_test
