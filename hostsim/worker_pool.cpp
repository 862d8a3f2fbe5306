#include "hostsim/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <memory>

#if defined(HOSTSIM_THREADS)
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <csignal>
#endif
#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace hostsim {

#if defined(HOSTSIM_THREADS)
namespace {

struct Job {
  const std::function<void(int64_t)>* piece;
  int64_t pieces;
  bool longPieces = false;
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> finished{0};
  std::mutex mutex;
  std::condition_variable allDone;

  // Takes pieces until none are left.
  void Help() {
    for (int64_t i; (i = next.fetch_add(1)) < pieces;) {
      (*piece)(i);
      if (finished.fetch_add(1) + 1 == pieces) {
        std::lock_guard<std::mutex> lock(mutex);
        allDone.notify_all();
      }
    }
  }
};

class Pool {
 public:
  static Pool& Shared() {
    // Never destroyed: threads may still be parked when the process exits.
    static Pool* pool = new Pool(HardwareThreads() - 1);
    return *pool;
  }

  void Run(int64_t pieces, int width, const std::function<void(int64_t)>& piece, bool longPieces) {
    auto job = std::make_shared<Job>();
    job->piece = &piece;
    job->pieces = pieces;
    job->longPieces = longPieces;
    const int helpers = int(std::min<int64_t>({int64_t(width) - 1, pieces - 1, int64_t(threads_)}));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < helpers; ++i) queue_.push_back(job);
    }
    if (helpers == 1)
      wake_.notify_one();
    else if (helpers > 1)
      wake_.notify_all();
    job->Help();
    std::unique_lock<std::mutex> lock(job->mutex);
    job->allDone.wait(lock, [&] { return job->finished.load() == pieces; });
    // Tickets no helper took yet find the job finished; they only hold it alive.
  }

  int Idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::max(0, waiting_ - int(queue_.size()));
  }

  void HelpUntil(const std::function<bool()>& done, int pollMs) {
    while (!done()) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto it = std::find_if(queue_.begin(), queue_.end(), [](const auto& j) { return !j->longPieces; });
        if (it == queue_.end()) {
          ++waiting_;
          wake_.wait_for(lock, std::chrono::milliseconds(std::max(1, pollMs)));
          --waiting_;
          continue;
        }
        job = std::move(*it);
        queue_.erase(it);
      }
      job->Help();
    }
  }

 private:
  explicit Pool(int threads) : threads_(std::max(0, threads)), waiting_(threads_) {
    for (int i = 0; i < threads_; ++i) std::thread([this] { Serve(); }).detach();
  }

  void Serve() {
#if !defined(_WIN32)
    // Signals go to the threads of the program, never to the host's workers.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        --waiting_;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->Help();
      job.reset();
      std::lock_guard<std::mutex> lock(mutex_);
      ++waiting_;
    }
  }

  const int threads_;
  int waiting_;  // threads with no job (counted from the start, before they run)
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
};

}  // namespace

int HardwareThreads() {
#if defined(__linux__)
  // The cores this process may run on (taskset, a container's cpuset), not all the machine's.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) return CPU_COUNT(&cores);
#endif
  // On Windows mingw-w64's runtime counts the process's affinity mask.
  return std::max(1, int(std::thread::hardware_concurrency()));
}

int IdleThreads() { return Pool::Shared().Idle(); }

void RunPieces(int64_t pieces, int width, const std::function<void(int64_t)>& piece, bool longPieces) {
  if (pieces <= 0) return;
  if (width <= 1 || pieces == 1) {
    for (int64_t i = 0; i < pieces; ++i) piece(i);
    return;
  }
  Pool::Shared().Run(pieces, width, piece, longPieces);
}

void HelpUntil(const std::function<bool()>& done, int pollMs) { Pool::Shared().HelpUntil(done, pollMs); }

#else

int HardwareThreads() { return 1; }

int IdleThreads() { return 0; }

void RunPieces(int64_t pieces, int, const std::function<void(int64_t)>& piece, bool) {
  for (int64_t i = 0; i < pieces; ++i) piece(i);
}

// No other thread could make done() hold.
void HelpUntil(const std::function<bool()>&, int) {}

#endif

}  // namespace hostsim
