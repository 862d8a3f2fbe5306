/*
 * Scans the kernel's status text line by line until the peak's line parses, and asks getrusage
 * only when that fails.
 */
#include "bench/peak_memory.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

uint64_t PeakResidentBytes() {
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "VmHWM:", 6) == 0 && std::sscanf(line + 6, "%llu", &kb) == 1) {
        found = true;
        break;
      }
    }
    std::fclose(f);
    // The line counts in units of 1024 bytes: 2048 becomes 2097152.
    if (found) return kb * 1024;
  }
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  return 0;
}
