// The process's peak resident memory.
#pragma once

#include <cstdint>

// Bytes, from VmHWM in /proc/self/status (getrusage where that is missing); 0 if neither.
uint64_t PeakResidentBytes();
