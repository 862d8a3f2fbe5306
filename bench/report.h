// The bench's figures as a table for people or as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/band_timing.h"
#include "bench/stage_timing.h"

struct PeakResult {
  uint64_t residentBytes = 0;
  uint64_t worldBytes = 0;
};

struct Report {
  std::string level;
  int reps = 0;
  bool peakMeasured = false;
  PeakResult peak;
  PeakResult bandsPeak;  // the same frame in bands
  int32_t peakWidth = 0, peakHeight = 0, peakBlur = 0;
  std::vector<CaseResult> cases;
  std::vector<BandCase> bands;
};

void PrintTable(const Report& report);
void PrintJson(const Report& report);
