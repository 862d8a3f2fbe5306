// Which instruction set the raster kernels run on: chosen once from what the processor
// offers, and overridable so tests can hold every path against the plain one.
#pragma once

enum class SimdLevel { Scalar, Sse2, Avx2 };

inline constexpr SimdLevel kAllSimdLevels[] = {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2};

// The level the kernels use now.
SimdLevel ActiveSimdLevel();
// True when this build and this processor can run the level.
bool SimdLevelAvailable(SimdLevel level);
// Makes the kernels use level from now on; false, changing nothing, when it is not
// available. Not for use while another thread renders.
bool ForceSimdLevel(SimdLevel level);
// The best available level, the one chosen at first use.
SimdLevel BestSimdLevel();
// "scalar", "sse2", "avx2".
const char* SimdLevelName(SimdLevel level);

// Runs the kernels on one level while it lives (when available), then on the level before.
class ScopedSimdLevel {
 public:
  explicit ScopedSimdLevel(SimdLevel level) : previous_(ActiveSimdLevel()) { ForceSimdLevel(level); }
  ~ScopedSimdLevel() { ForceSimdLevel(previous_); }
  ScopedSimdLevel(const ScopedSimdLevel&) = delete;
  ScopedSimdLevel& operator=(const ScopedSimdLevel&) = delete;

 private:
  SimdLevel previous_;
};
