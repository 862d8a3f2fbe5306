// The memory the frames of a run may take together, and the admission of frames into it:
// a frame starts only when its estimated peak fits beside those already running.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace shadowfx {

// What the system can give this process now: the lower of the kernel's estimate of
// available memory and what the process's control group still allows. *source names the
// one that set it.
// Where the system says what memory there is; other places are for tests.
struct SystemMemoryFiles {
  std::string meminfo = "/proc/meminfo";
  std::string ownCgroup = "/proc/self/cgroup";
  std::string cgroupRoot = "/sys/fs/cgroup";  // v2; v1 keeps its memory controller in memory/
};
uint64_t SystemAvailableMemory(std::string* source, const SystemMemoryFiles& files = {});

// The --memory-limit given, else what the system has available now; *source says which,
// for messages ("that --memory-limit allows", "available").
uint64_t MemoryLimit(const std::optional<uint64_t>& given, std::string* source);

class MemoryBudget {
 public:
  // source says where total came from, for messages ("available", "--memory-limit").
  MemoryBudget(uint64_t total, std::string source) : total_(total), source_(std::move(source)) {}
  uint64_t total() const { return total_; }
  const std::string& source() const { return source_; }

  enum class Admission { Admitted, TooLarge, Interrupted };
  // Waits until bytes fit beside what is held (calling beforeWaiting once, when it must);
  // TooLarge at once when they never can; Interrupted when the run is being stopped.
  Admission Acquire(uint64_t bytes, const std::function<void()>& beforeWaiting = {});
  void Release(uint64_t bytes);

 private:
  const uint64_t total_;
  const std::string source_;
  uint64_t held_ = 0;
  std::mutex mutex_;
  std::condition_variable released_;
};

// Bytes held from Acquire to destruction.
class Reservation {
 public:
  Reservation() = default;
  ~Reservation() { Reset(); }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  void Hold(MemoryBudget* budget, uint64_t bytes) {
    Reset();
    budget_ = budget;
    bytes_ = bytes;
  }
  void Reset() {
    if (budget_ != nullptr) budget_->Release(bytes_);
    budget_ = nullptr;
  }

 private:
  MemoryBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

}  // namespace shadowfx
