// The shadow's offset in 16.16 from Angle and Distance, with the host's trigonometry and
// downsampling. y is positive upwards.
#pragma once

#include "module/host/records.h"

struct ShadowOffset {
  int32_t x16;
  int32_t y16;
};

ShadowOffset ComputeShadowOffset(const InData* in, Fixed angle, Fixed distance);

// The mean of the two downsample factors, which scales the blur on both axes alike.
double MeanDownsample(const InData* in);
