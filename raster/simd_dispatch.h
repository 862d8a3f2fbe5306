// Which instruction set the raster kernels run on: chosen once from what the processor
// offers, and overridable so tests can hold every path against the plain one.
#pragma once

enum class SimdLevel { Scalar, Sse2, Avx2 };

// The level the kernels use now.
SimdLevel ActiveSimdLevel();
// True when this build and this processor can run the level.
bool SimdLevelAvailable(SimdLevel level);
// Makes the kernels use level from now on; false, changing nothing, when it is not
// available. Not for use while another thread renders.
bool ForceSimdLevel(SimdLevel level);
// The best available level, as chosen at first use.
SimdLevel BestSimdLevel();
