#include "cli/memory_budget.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "cli/interrupt.h"

namespace shadowfx {
namespace {

// Limits at or above this mean "no limit" (cgroup v1 writes a page-rounded 2^63).
constexpr uint64_t kNoLimit = uint64_t(1) << 60;

bool ReadNumber(const std::string& path, uint64_t* value) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max") return false;
  try {
    *value = std::stoull(text);
  } catch (...) {
    return false;
  }
  return true;
}

uint64_t MemAvailable(const SystemMemoryFiles& files) {
  std::ifstream in(files.meminfo);
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return kNoLimit;
}

// What the control group's limits leave: each level of a v2 hierarchy counts.
uint64_t CgroupRoom(const SystemMemoryFiles& files) {
  std::ifstream in(files.ownCgroup);
  uint64_t room = kNoLimit;
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    const bool v2 = line.compare(0, a, "0") == 0 && controllers.empty();
    std::stringstream list(controllers);
    bool memory = false;
    for (std::string c; std::getline(list, c, ',');) memory |= c == "memory";
    if (!v2 && !memory) continue;
    const std::string root = v2 ? files.cgroupRoot : files.cgroupRoot + "/memory";
    const char* limitFile = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usageFile = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    for (;;) {
      uint64_t limit = 0, usage = 0;
      const std::string dir = root + (path == "/" ? "" : path);
      if (ReadNumber(dir + limitFile, &limit) && limit < kNoLimit && ReadNumber(dir + usageFile, &usage))
        room = std::min(room, limit > usage ? limit - usage : 0);
      if (path.empty() || path == "/") break;
      const size_t slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return room;
}

}  // namespace

uint64_t MemoryLimit(const std::optional<uint64_t>& given, std::string* source) {
  if (given) {
    *source = "that --memory-limit allows";
    return *given;
  }
  const uint64_t limit = SystemAvailableMemory(source);
  *source = *source == "available memory" ? "available" : "that " + *source + " leaves";
  return limit;
}

uint64_t SystemAvailableMemory(std::string* source, const SystemMemoryFiles& files) {
  const uint64_t available = MemAvailable(files), room = CgroupRoom(files);
  if (room < available) {
    *source = "the control group's limit";
    return room;
  }
  *source = "available memory";
  return available;
}

MemoryBudget::Admission MemoryBudget::Acquire(uint64_t bytes, const std::function<void()>& beforeWaiting) {
  if (bytes > total_) return Admission::TooLarge;
  std::unique_lock<std::mutex> lock(mutex_);
  if (held_ + bytes > total_ && beforeWaiting) {
    lock.unlock();
    beforeWaiting();
    lock.lock();
  }
  while (held_ + bytes > total_) {
    // Woken by a release, or now and then to notice a stop.
    released_.wait_for(lock, std::chrono::milliseconds(100));
    if (interrupt::Requested()) return Admission::Interrupted;
  }
  held_ += bytes;
  return Admission::Admitted;
}

void MemoryBudget::Release(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= std::min(held_, bytes);
  }
  released_.notify_all();
}

}  // namespace shadowfx
