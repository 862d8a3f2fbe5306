#include "module/simd/simd_dispatch.h"

#include <atomic>

#include "module/simd/simd_kernels.h"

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

// The only state kept between calls. Its first use stores the best table with a
// compare-exchange, so frames rendered at once agree on one choice, made once; relaxed is
// enough, as every table is constant and any of them gives the same bytes.
std::atomic<const SimdKernels*> gActive{nullptr};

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
    default:
      return &kScalarTable;
  }
}

const SimdKernels* Chosen() {
  const SimdKernels* k = gActive.load(std::memory_order_relaxed);
  if (k != nullptr) return k;
  const SimdKernels* best = TableOf(BestSimdLevel());
  return gActive.compare_exchange_strong(k, best, std::memory_order_relaxed) ? best : k;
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
      return SHADOWFX_X86_KERNELS != 0;
    case SimdLevel::Avx2: {
      static const bool has = ProcessorHasAvx2();
      return has;
    }
  }
  return false;
}

SimdLevel ActiveSimdLevel() {
  const SimdKernels* k = Chosen();
#if SHADOWFX_X86_KERNELS
  if (k == &kAvx2Table) return SimdLevel::Avx2;
  if (k == &kSse2Table) return SimdLevel::Sse2;
#endif
  return SimdLevel::Scalar;
}

bool ForceSimdLevel(SimdLevel level) {
  if (!SimdLevelAvailable(level)) return false;
  gActive.store(TableOf(level), std::memory_order_relaxed);
  return true;
}

const SimdKernels& ActiveKernels() { return *Chosen(); }
