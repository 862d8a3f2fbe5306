// One bench case: a layer of the given size rendered with the bench's controls, each stage
// of the render timed alone on the output world, the whole render through hostsim, and a
// memcpy of the output world to measure them against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StageTime {
  std::string name;
  double ms;  // median
};

struct CaseResult {
  int32_t layerWidth = 0, layerHeight = 0, blur = 0;
  int32_t outWidth = 0, outHeight = 0;
  double memcpyMs = 0;
  std::vector<StageTime> stages;  // in render order, then sums and the whole render
  double Ms(const std::string& name) const;
};

// Angle 120, Distance 5.4, Intensity 100, high quality; blur in whole pixels.
CaseResult RunCase(int32_t layerWidth, int32_t layerHeight, int32_t blur, int reps);

// One render of that case in this process, for its peak memory: the output world's bytes.
uint64_t RenderOnce(int32_t layerWidth, int32_t layerHeight, int32_t blur);
