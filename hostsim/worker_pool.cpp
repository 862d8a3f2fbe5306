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
      // fetch_add returns the old count, so only the thread that ends the last piece gets here.
      // Taking the mutex keeps the notification from falling between the waiter's test and its
      // sleep.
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
    const int wanted = int(std::min<int64_t>({int64_t(width) - 1, pieces - 1, int64_t(threads_)}));
    int helpers = 0, lentOnly = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      helpers = std::min(wanted, GrantLocked(0));
      // The rest for threads lent while they wait, whose cores are their own meanwhile.
      lentOnly = longPieces ? 0 : wanted - helpers;
      for (int i = 0; i < helpers + lentOnly; ++i) queue_.push_back({job, i >= helpers});
      queued_ += helpers;
    }
    if (helpers + lentOnly == 1 && lentOnly == 0)
      wake_.notify_one();
    else if (helpers + lentOnly > 0)
      wake_.notify_all();
    job->Help();
    {
      std::unique_lock<std::mutex> lock(job->mutex);
      job->allDone.wait(lock, [&] { return job->finished.load() == pieces; });
    }
    // Tickets no helper took are the job's no more: they would count against the next jobs.
    if (helpers + lentOnly > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->job != job) {
          ++it;
          continue;
        }
        if (!it->lentOnly) --queued_;
        it = queue_.erase(it);
      }
    }
    Unclaim(claimed);
  }

  int Idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return GrantLocked(tCounted == 0 ? 1 : 0) + lent_;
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
        const auto it =
            std::find_if(queue_.begin(), queue_.end(), [](const Ticket& t) { return !t.job->longPieces; });
        if (it == queue_.end()) {
          ++lent_;
          wake_.wait_for(lock, std::chrono::milliseconds(std::max(1, pollMs)));
          --lent_;
          continue;
        }
        job = std::move(it->job);
        if (!it->lentOnly) --queued_;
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
  // A place in a job: a thread that takes it helps with the job's pieces.
  struct Ticket {
    std::shared_ptr<Job> job;
    bool lentOnly;  // for a thread lent while it waits, never one of the pool's
  };

  explicit Pool(int threads) : threads_(std::max(0, threads)), cores_(threads_ + 1), idle_(threads_) {
    for (int i = 0; i < threads_; ++i) std::thread([this] { Serve(); }).detach();
  }

  // Pool threads a job started now would get, the starting thread counted as holding a core
  // when uncounted is 1: no more than the cores left free, nor more than an even share of
  // the cores among those holding them (callers, host threads that claimed one, the pieces
  // of a batch), so that the host's threads rendering at once share the cores rather than
  // the first taking them all.
  int GrantLocked(int uncounted) const {
    const int holders = std::max(1, holders_ + uncounted);
    const int share = (cores_ + holders - 1) / holders - 1;
    const int free = cores_ - busy_ - uncounted - queued_;
    return std::max(0, std::min({threads_, idle_ - queued_, free, share}));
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
        wake_.wait(lock, [&] { return queued_ > 0; });
        const auto it = std::find_if(queue_.begin(), queue_.end(), [](const Ticket& t) { return !t.lentOnly; });
        job = std::move(it->job);
        queue_.erase(it);
        --queued_;
        --idle_;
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
      ++idle_;
    }
  }

  const int threads_;
  const int cores_;
  int idle_;         // pool threads with no job (counted from the start, before they run)
  int queued_ = 0;   // tickets for the pool's threads in the queue
  int busy_ = 0;     // threads holding a core: pool threads in a job, callers, claims
  int holders_ = 0;  // of those, the host's own threads and the pieces of a batch
  int lent_ = 0;     // threads lent while they wait (HelpUntil) with nothing to run
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Ticket> queue_;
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
