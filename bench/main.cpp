// shadowfx_bench [--json] [--reps N] [--quick]
//
// Single-threaded timings of every stage of the render and of the whole render through
// hostsim, for 1920x1080 and 3840x2160 layers at Blur 2, 5 and 50, each also as a multiple
// of one memcpy of the output world timed in the same run; and the peak resident memory of
// one 4K render, measured first in a fresh process so that nothing else inflates it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/report.h"
#include "bench/stage_timing.h"
#include "module/simd/simd_dispatch.h"

namespace {

constexpr int32_t kPeakWidth = 3840, kPeakHeight = 2160, kPeakBlur = 50;

// Runs this program again as "--peak" and reads back what that render needed.
bool MeasurePeak(PeakResult* peak) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  const std::string command = std::string("'") + self + "' --peak";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return false;
  unsigned long long resident = 0, world = 0;
  const bool read = std::fscanf(child, "%llu %llu", &resident, &world) == 2;
  return pclose(child) == 0 && read && (peak->residentBytes = resident, peak->worldBytes = world, true);
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  int reps = 9;
  std::vector<int32_t> blurs = {2, 5, 50};
  std::vector<std::pair<int32_t, int32_t>> sizes = {{1920, 1080}, {3840, 2160}};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--peak") == 0) {
      const uint64_t world = RenderOnce(kPeakWidth, kPeakHeight, kPeakBlur);
      std::printf("%llu %llu\n", static_cast<unsigned long long>(PeakResidentBytes()),
                  static_cast<unsigned long long>(world));
      return 0;
    } else if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
      if (reps < 1) reps = 1;
    } else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
      const std::string name = argv[++i];
      const SimdLevel level = name == "scalar" ? SimdLevel::Scalar : name == "sse2" ? SimdLevel::Sse2 : SimdLevel::Avx2;
      if (!ForceSimdLevel(level)) {
        std::fprintf(stderr, "shadowfx_bench: level %s is not available here\n", name.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: shadowfx_bench [--json] [--reps N] [--level scalar|sse2|avx2]\n");
      return 2;
    }
  }

  Report report;
  report.level = SimdLevelName(ActiveSimdLevel());
  report.reps = reps;
  report.peakMeasured = MeasurePeak(&report.peak);
  report.peakWidth = kPeakWidth;
  report.peakHeight = kPeakHeight;
  report.peakBlur = kPeakBlur;
  for (const auto& [w, h] : sizes) {
    for (const int32_t blur : blurs) report.cases.push_back(RunCase(w, h, blur, reps));
  }
  if (json) {
    PrintJson(report);
  } else {
    PrintTable(report);
  }
  return 0;
}
