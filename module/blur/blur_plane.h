// The whole blur of one alpha plane, in place: radius and gain, the two plans, row pass,
// column pass.
#pragma once

#include <cstdint>

#include "module/host/types.h"

// A plane handed to the blur: its first sample and its row bytes.
struct PlaneRef {
  void* data;
  int32_t rowBytes;
};

// Extent of the planes, bottom and right exclusive. 16-bit: sides up to 32767.
struct BlurRect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

// alphaPlane: 8-bit samples, read by the row pass and overwritten with the result.
// interPlane: 16-bit samples. columnSums: at least 8 x (right - left) bytes.
void BlurPlane(Fixed blurValue, Fixed intensityValue, BlurRect rect, PlaneRef alphaPlane,
               PlaneRef interPlane, int32_t* columnSums);

// The radius and the gain BlurPlane blurs with.
struct BlurSetup {
  int32_t r;
  int32_t gain;
};
BlurSetup BlurSetupOf(Fixed blurValue, Fixed intensityValue);
