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

// How deep this thread is in work the pool counts: above 0 it holds one of the cores (a
// pool thread in a job, a caller waiting for its job, a host's thread with a CoreClaim).
thread_local int tCounted = 0;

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
    // The caller holds a core while it waits for its job, unless it holds one already.
    const bool claimed = Claim();
    int helpers = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      helpers = int(std::min<int64_t>({int64_t(width) - 1, pieces - 1, int64_t(GrantLocked(0))}));
      for (int i = 0; i < helpers; ++i) queue_.push_back(job);
    }
    if (helpers == 1)
      wake_.notify_one();
    else if (helpers > 1)
      wake_.notify_all();
    job->Help();
    {
      std::unique_lock<std::mutex> lock(job->mutex);
      job->allDone.wait(lock, [&] { return job->finished.load() == pieces; });
    }
    // Tickets no helper took are the job's no more: they would count against the next jobs.
    if (helpers > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.erase(std::remove(queue_.begin(), queue_.end(), job), queue_.end());
    }
    Unclaim(claimed);
  }

  int Idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return GrantLocked(tCounted == 0 ? 1 : 0);
  }

  // Counts the calling thread as holding a core, unless it does already; true when it was
  // counted here. Each Claim ends with an Unclaim given what it returned.
  bool Claim() {
    if (tCounted++ > 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    ++busy_;
    ++holders_;
    return true;
  }
  void Unclaim(bool counted) {
    --tCounted;
    if (!counted) return;
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    --holders_;
  }

  void HelpUntil(const std::function<bool()>& done, int pollMs) {
    while (!done()) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto it = std::find_if(queue_.begin(), queue_.end(), [](const auto& j) { return !j->longPieces; });
        if (it == queue_.end()) {
          ++waiting_;
          ++lent_;
          wake_.wait_for(lock, std::chrono::milliseconds(std::max(1, pollMs)));
          --lent_;
          --waiting_;
          continue;
        }
        job = std::move(*it);
        queue_.erase(it);
        if (tCounted == 0) ++busy_;
      }
      ++tCounted;
      job->Help();
      if (--tCounted == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
      }
    }
  }

 private:
  explicit Pool(int threads) : threads_(std::max(0, threads)), cores_(threads_ + 1), waiting_(threads_) {
    for (int i = 0; i < threads_; ++i) std::thread([this] { Serve(); }).detach();
  }

  // Helpers a job started now would get, the starting thread counted as holding a core when
  // uncounted is 1: no more than the cores it leaves free, nor more than an even share of
  // the cores among those holding them (callers, host threads that claimed one, the pieces
  // of a batch), so that the host's threads rendering at once share the cores rather than
  // the first taking them all. Threads lent while they wait add themselves: their cores
  // are counted already, and they run nothing else meanwhile.
  int GrantLocked(int uncounted) const {
    const int queued = int(queue_.size());
    const int holders = std::max(1, holders_ + uncounted);
    const int share = (cores_ + holders - 1) / holders - 1;
    const int free = cores_ - busy_ - uncounted - queued;
    const int fits = std::max(0, std::min(free, share)) + std::max(0, lent_ - queued);
    return std::max(0, std::min({threads_, waiting_ - queued, fits}));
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
      bool holds = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        --waiting_;
        job = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        // A piece of a batch is a frame of its own, which shares the cores as a host's thread.
        holds = job->longPieces;
        if (holds) ++holders_;
      }
      ++tCounted;
      job->Help();
      --tCounted;
      job.reset();
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
      if (holds) --holders_;
      ++waiting_;
    }
  }

  const int threads_;
  const int cores_;
  int waiting_;      // threads with no job (counted from the start, before they run)
  int busy_ = 0;     // threads holding a core: pool threads in a job, callers, claims
  int holders_ = 0;  // of those, the host's own threads and the pieces of a batch
  int lent_ = 0;     // threads lent while they wait (HelpUntil), among the waiting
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
  return std::max(1, int(std::thread::hardware_concurrency()));
}

int IdleThreads() { return Pool::Shared().Idle(); }

CoreClaim::CoreClaim() : counted_(Pool::Shared().Claim()) {}

CoreClaim::~CoreClaim() { Pool::Shared().Unclaim(counted_); }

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

CoreClaim::CoreClaim() = default;

CoreClaim::~CoreClaim() = default;

void RunPieces(int64_t pieces, int, const std::function<void(int64_t)>& piece, bool) {
  for (int64_t i = 0; i < pieces; ++i) piece(i);
}

// No other thread could make done() hold.
void HelpUntil(const std::function<bool()>&, int) {}

#endif

}  // namespace hostsim
