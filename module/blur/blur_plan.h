// What decides the blur: radius, gain, and the split of a row or column into runs of
// outputs that read the same taps, so the passes need no border tests.
#pragma once

#include <cstdint>

#include "module/host/types.h"

constexpr int32_t kBlurMinRadius = 2;
constexpr int32_t kBlurMaxRadius = 50;

// One dimension of the blur. Runs follow one another along the span in the order
// leadCount, leadCentreCount, gapBeforeCount, middleCount, centreTrailCount.
struct BlurPlan {
  int32_t prerollLead;       // pre-roll steps that take a sample
  int32_t prerollIdle;       // pre-roll steps past the span's end
  int32_t leadCentreCount;   // lead and centre inside
  int32_t leadCount;         // only the lead inside
  int32_t gapBeforeCount;    // no tap inside
  int32_t middleCount;       // narrow: all three taps; wide: only the centre
  int32_t centreTrailCount;  // centre and trail inside
  int32_t normaliser;        // gain / r^2 with 20 fraction bits, for the column pass
  bool wideKernel;           // 2r >= span length
};

// Whole-pixel radius, 2..50, from a 16.16 blur size.
int32_t BlurRadius(Fixed blurValue);
// 16.16 gain 1 + Intensity/100 from the 16.16 Intensity in percent.
int32_t BlurGain(Fixed intensityValue);
int32_t BlurNormaliser(int32_t gain, int32_t r);

// Span [start, end) of at least one sample; only its length matters.
void MakeBlurPlan(int32_t start, int32_t end, int32_t r, int32_t gain, BlurPlan* plan);
