/*
 * Keeps one constant table of kernel pointers per instruction set and an atomic pointer to the one
 * in use. The first query for the active level or table picks the best available level; forcing a
 * level replaces that choice for later queries. Select stores the level and its table together, so
 * a change to one must go through it to keep them matched.
 */
#include "simd/simd_dispatch.h"

#include <atomic>

#include "simd/simd_kernels.h"

// The two nulls sit where the other tables hold BlurRows and BlurColumns, so callers must test
// those entries before calling through them.
const SimdKernels kScalarTable = {scalar::ExtractAlpha, scalar::WriteBackAlpha, nullptr, nullptr,
                                  scalar::BlendBytes,   scalar::BlendLagged};
#if SHADOWFX_X86_KERNELS
const SimdKernels kSse2Table = {sse2::ExtractAlpha, sse2::WriteBackAlpha, sse2::BlurRows,
                                sse2::BlurColumns,  sse2::BlendBytes,     sse2::BlendLagged};
// Moving bytes in and out of the plane is bound by memory; wider registers gain nothing.
const SimdKernels kAvx2Table = {sse2::ExtractAlpha, sse2::WriteBackAlpha, avx2::BlurRows,
                                avx2::BlurColumns,  avx2::BlendBytes,     avx2::BlendLagged};
#endif

namespace {

// Set once from the processor, then only by ForceSimdLevel; relaxed is enough, as every
// table is constant and any of them gives the same bytes.
std::atomic<const SimdKernels*> gActive{nullptr};
std::atomic<int> gLevel{-1};

// Other compilers get false here, which leaves an x86-64 build on SSE2.
bool ProcessorHasAvx2() {
#if SHADOWFX_X86_KERNELS && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

const SimdKernels* TableOf(SimdLevel level) {
  switch (level) {
#if SHADOWFX_X86_KERNELS
    case SimdLevel::Avx2:
      return &kAvx2Table;
    case SimdLevel::Sse2:
      return &kSse2Table;
#endif
    // Covers Scalar and, in a build without the x86 kernels, any level.
    default:
      return &kScalarTable;
  }
}

void Select(SimdLevel level) {
  gLevel.store(static_cast<int>(level), std::memory_order_relaxed);
  gActive.store(TableOf(level), std::memory_order_relaxed);
}

}  // namespace

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::Avx2:
      return "avx2";
    case SimdLevel::Sse2:
      return "sse2";
    case SimdLevel::Scalar:
      return "scalar";
  }
  return "unknown";
}

SimdLevel BestSimdLevel() {
  if (SimdLevelAvailable(SimdLevel::Avx2)) return SimdLevel::Avx2;
  if (SimdLevelAvailable(SimdLevel::Sse2)) return SimdLevel::Sse2;
  return SimdLevel::Scalar;
}

bool SimdLevelAvailable(SimdLevel level) {
  switch (level) {
    case SimdLevel::Scalar:
      return true;
    case SimdLevel::Sse2:
      // SSE2 is part of x86-64 itself, so knowing the build is enough.
      return SHADOWFX_X86_KERNELS != 0;
    case SimdLevel::Avx2: {
      // The static asks the processor once, and its initialisation is thread-safe.
      static const bool has = ProcessorHasAvx2();
      return has;
    }
  }
  return false;
}

SimdLevel ActiveSimdLevel() {
  if (gActive.load(std::memory_order_relaxed) == nullptr) Select(BestSimdLevel());
  return static_cast<SimdLevel>(gLevel.load(std::memory_order_relaxed));
}

bool ForceSimdLevel(SimdLevel level) {
  if (!SimdLevelAvailable(level)) return false;
  Select(level);
  return true;
}

const SimdKernels& ActiveKernels() {
  const SimdKernels* k = gActive.load(std::memory_order_relaxed);
  // Threads that meet in a first call work out the same best level, so storing it twice does no
  // harm.
  if (k == nullptr) {
    Select(BestSimdLevel());
    k = gActive.load(std::memory_order_relaxed);
  }
  return *k;
}
