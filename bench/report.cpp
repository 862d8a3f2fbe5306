/*
 * Prints a filled Report to standard output as a table or as JSON, and measures nothing itself.
 * Both printers derive time per pixel and multiples of memcpy from the stored medians through the
 * same small helpers, and both take their verdicts from Targets, so the two forms agree. The table
 * sets neighbouring cases of one layer size side by side, while the JSON writes one object per
 * case in the report's order.
 */
#include "bench/report.h"

#include <cstdio>

namespace {

// Pixels of the output world, not of the layer. The cast comes before the product, which is
// therefore not computed in 32 bits.
double Pixels(const CaseResult& c) { return static_cast<double>(c.outWidth) * c.outHeight; }
// A millisecond is 1e6 ns: 8.2944 ms over 3840x2160 = 8294400 pixels is 1 ns per pixel.
double NsPerPixel(const CaseResult& c, double ms) { return ms * 1e6 / Pixels(c); }
// A case without a memcpy time gives 0 instead of a division by zero.
double Ratio(const CaseResult& c, double ms) { return c.memcpyMs > 0 ? ms / c.memcpyMs : 0; }

// The first match wins, and null means the case was not run. The pointer leads into r.cases, so it
// holds only while that vector is unchanged.
const CaseResult* Find(const Report& r, int32_t w, int32_t h, int32_t blur) {
  for (const CaseResult& c : r.cases) {
    if (c.layerWidth == w && c.layerHeight == h && c.blur == blur) return &c;
  }
  return nullptr;
}

struct Target {
  // Must stay free of quotes and backslashes, since PrintJson writes it without escaping.
  const char* what;
  double value;
  double limit;
  bool atLeast = false;  // the limit is a floor
  // The limit itself passes in both directions: 2.5 against a limit of 2.5 is met.
  bool Met() const { return atLeast ? value >= limit : value <= limit; }
};

// A target whose case is not in the report is left out rather than counted as missed, so the
// length of the list depends on what was run.
std::vector<Target> Targets(const Report& r) {
  std::vector<Target> t;
  const CaseResult* big50 = Find(r, 3840, 2160, 50);
  const CaseResult* big2 = Find(r, 3840, 2160, 2);
  if (big50 != nullptr) {
    // The stage names must match those RunCase adds: Ms returns 0 for an unknown name, and 0 would
    // pass a limit of this kind.
    t.push_back({"whole blur, 4K Blur 50, x memcpy", Ratio(*big50, big50->Ms("blur")), 2.5});
    t.push_back({"RenderShadow through hostsim, 4K Blur 50, x memcpy", Ratio(*big50, big50->Ms("RenderShadow")), 10});
    t.push_back({"both shift phases, 4K Blur 50, x memcpy", Ratio(*big50, big50->Ms("shift phases")), 2});
    if (big2 != nullptr) {
      // Each blur is first divided by the memcpy of its own case, so a change of machine speed
      // between the cases largely cancels. 2.1 against 2.0 gives 1.05, within the limit.
      t.push_back({"whole blur, Blur 50 against Blur 2 (x memcpy each)",
                   Ratio(*big50, big50->Ms("blur")) / Ratio(*big2, big2->Ms("blur")), 1.1});
    }
  }
  if (r.peakMeasured && r.peak.worldBytes > 0) {
    t.push_back({"peak resident memory of a 4K render, x output world",
                 static_cast<double>(r.peak.residentBytes) / static_cast<double>(r.peak.worldBytes), 3.5});
    t.push_back({"peak memory of a 4K render in bands, x one piece's",
                 static_cast<double>(r.bandsPeak.residentBytes) / static_cast<double>(r.peak.residentBytes), 1.1});
  }
  for (const BandCase& b : r.bands) {
    // The test for a positive time skips a case that was not timed and keeps the division finite.
    // 80 ms on one thread and 10 ms in bands give 8, which just meets the floor.
    if (b.layerWidth == 3840 && b.blur == 50 && b.bandsMs > 0)
      t.push_back({"module's part of 4K Blur 50, one thread x in bands", b.onePieceMs / b.bandsMs, 8, true});
    if (b.layerWidth == 3840 && b.blur == 50 && b.tilesMs > 0)
      t.push_back({"the same with tiles allowed, one thread x in tiles", b.onePieceMs / b.tilesMs, 8, true});
  }
  return t;
}

}  // namespace

void PrintTable(const Report& r) {
  std::printf("shadowfx bench: one thread, %s kernels, median of %d runs\n", r.level.c_str(), r.reps);
  std::printf("Angle 120, Distance 5.4, Intensity 100, high quality; x = multiple of one memcpy of the output world\n");
  // Each pass prints one block of neighbouring cases with equal layer size: three of 1920x1080 and
  // then three of 3840x2160 make the blocks 0 to 2 and 3 to 5. A case always matches itself, so
  // last moves past first and the loop ends. A size that came back later would open a second
  // block.
  for (size_t first = 0; first < r.cases.size();) {
    size_t last = first;
    while (last < r.cases.size() && r.cases[last].layerWidth == r.cases[first].layerWidth &&
           r.cases[last].layerHeight == r.cases[first].layerHeight) {
      ++last;
    }
    std::printf("\nlayer %dx%d\n", r.cases[first].layerWidth, r.cases[first].layerHeight);
    std::printf("%-18s", "");
    for (size_t i = first; i < last; ++i) std::printf(" | %-24s", ("Blur " + std::to_string(r.cases[i].blur)).c_str());
    std::printf("\n%-18s", "output");
    for (size_t i = first; i < last; ++i) {
      char size[64];
      std::snprintf(size, sizeof size, "%dx%d", r.cases[i].outWidth, r.cases[i].outHeight);
      std::printf(" | %-24s", size);
    }
    std::printf("\n%-18s", "");
    for (size_t i = first; i < last; ++i) std::printf(" | %8s %7s %7s", "ms", "ns/px", "x");
    std::printf("\n%-18s", "memcpy");
    for (size_t i = first; i < last; ++i) {
      const CaseResult& c = r.cases[i];
      std::printf(" | %8.3f %7.3f %7.2f", c.memcpyMs, NsPerPixel(c, c.memcpyMs), 1.0);
    }
    // The rows take their number and names from the block's first case and index the other cases
    // by position, so the cases of a block must hold the same stages in the same order.
    for (size_t s = 0; s < r.cases[first].stages.size(); ++s) {
      std::printf("\n%-18s", r.cases[first].stages[s].name.c_str());
      for (size_t i = first; i < last; ++i) {
        const CaseResult& c = r.cases[i];
        const double ms = c.stages[s].ms;
        std::printf(" | %8.3f %7.3f %7.2f", ms, NsPerPixel(c, ms), Ratio(c, ms));
      }
    }
    std::printf("\n");
    first = last;
  }
  if (!r.bands.empty()) {
    std::printf("\nframes in bands on %d threads: the module's render, ms (median)\n", r.bands.front().threads);
    std::printf("%-11s %-5s %-10s %6s %11s %11s %8s %11s %11s %9s %9s %6s %8s %11s\n", "layer", "blur", "output",
                "pieces", "one thread", "services", "bands", "1 thr/bands", "serv/bands", "serv CPU", "bands CPU",
                "tiles", "in tiles", "1 thr/tiles");
    for (const BandCase& b : r.bands) {
      char layer[32], output[32];
      std::snprintf(layer, sizeof layer, "%dx%d", b.layerWidth, b.layerHeight);
      std::snprintf(output, sizeof output, "%dx%d", b.outWidth, b.outHeight);
      // The speed-up columns are ten wide plus the letter x, which lines them up with the
      // eleven-wide headings.
      std::printf("%-11s %-5d %-10s %6zu %11.2f %11.2f %8.2f %10.1fx %10.1fx %9.2f %9.2f %6zu %8.2f %10.1fx\n",
                  layer, b.blur, output, b.pieces, b.onePieceMs, b.servicesMs, b.bandsMs, b.onePieceMs / b.bandsMs,
                  b.servicesMs / b.bandsMs, b.servicesCpuMs, b.bandsCpuMs, b.tilePieces, b.tilesMs,
                  b.onePieceMs / b.tilesMs);
    }
  }
  if (r.peakMeasured) {
    // MB here means 1e6 bytes, not 1024 * 1024.
    std::printf("\npeak resident memory of one %dx%d Blur %d render in a fresh process: %.1f MB, output world %.1f MB;"
                " in bands %.1f MB\n",
                r.peakWidth, r.peakHeight, r.peakBlur, r.peak.residentBytes / 1e6, r.peak.worldBytes / 1e6,
                r.bandsPeak.residentBytes / 1e6);
  } else {
    std::printf("\npeak resident memory: not measured (no /proc/self/exe)\n");
  }
  std::printf("\ntargets\n");
  for (const Target& t : Targets(r)) {
    // The verdict uses the unrounded value: 2.504 prints as 2.50 and still misses a limit of 2.5.
    std::printf("  %-56s %6.2f  (at %s %.1f)  %s\n", t.what, t.value, t.atLeast ? "least" : "most", t.limit,
                t.Met() ? "met" : "MISSED");
  }
}

// The comma is written before each element except the first, which keeps the lists valid when they
// hold one element or none. Level and stage names go out unescaped.
void PrintJson(const Report& r) {
  std::printf("{\n  \"threads\": 1,\n  \"level\": \"%s\",\n  \"reps\": %d,\n  \"cases\": [", r.level.c_str(), r.reps);
  for (size_t i = 0; i < r.cases.size(); ++i) {
    const CaseResult& c = r.cases[i];
    std::printf("%s\n    {\"layer\": [%d, %d], \"blur\": %d, \"output\": [%d, %d], \"memcpy_ms\": %.4f, \"stages\": {",
                i == 0 ? "" : ",", c.layerWidth, c.layerHeight, c.blur, c.outWidth, c.outHeight, c.memcpyMs);
    for (size_t s = 0; s < c.stages.size(); ++s) {
      std::printf("%s\n      \"%s\": {\"ms\": %.4f, \"ns_per_pixel\": %.4f, \"x_memcpy\": %.4f}", s == 0 ? "" : ",",
                  c.stages[s].name.c_str(), c.stages[s].ms, NsPerPixel(c, c.stages[s].ms), Ratio(c, c.stages[s].ms));
    }
    std::printf("\n    }}");
  }
  std::printf("\n  ],\n  \"bands\": [");
  for (size_t i = 0; i < r.bands.size(); ++i) {
    const BandCase& b = r.bands[i];
    std::printf("%s\n    {\"layer\": [%d, %d], \"blur\": %d, \"output\": [%d, %d], \"threads\": %d, \"pieces\": %zu, "
                "\"one_thread_ms\": %.4f, \"services_ms\": %.4f, \"bands_ms\": %.4f, \"tiles\": %zu, "
                "\"tiles_ms\": %.4f}",
                i == 0 ? "" : ",", b.layerWidth, b.layerHeight, b.blur, b.outWidth, b.outHeight, b.threads, b.pieces,
                b.onePieceMs, b.servicesMs, b.bandsMs, b.tilePieces, b.tilesMs);
  }
  std::printf("\n  ],\n  \"peak\": ");
  // The key is written either way, with null for a peak that was not measured, so a reader can
  // tell that from a measured value.
  if (r.peakMeasured) {
    std::printf("{\"layer\": [%d, %d], \"blur\": %d, \"resident_bytes\": %llu, \"output_world_bytes\": %llu, \"x_world\": %.4f, "
                "\"bands_resident_bytes\": %llu}",
                r.peakWidth, r.peakHeight, r.peakBlur, static_cast<unsigned long long>(r.peak.residentBytes),
                static_cast<unsigned long long>(r.peak.worldBytes),
                static_cast<double>(r.peak.residentBytes) / static_cast<double>(r.peak.worldBytes),
                static_cast<unsigned long long>(r.bandsPeak.residentBytes));
  } else {
    std::printf("null");
  }
  std::printf(",\n  \"targets\": [");
  const std::vector<Target> targets = Targets(r);
  for (size_t i = 0; i < targets.size(); ++i) {
    // at_least gives the direction of the limit, without which value and limit alone would not
    // explain met.
    std::printf("%s\n    {\"what\": \"%s\", \"value\": %.4f, \"limit\": %.2f, \"at_least\": %s, \"met\": %s}",
                i == 0 ? "" : ",", targets[i].what, targets[i].value, targets[i].limit,
                targets[i].atLeast ? "true" : "false", targets[i].Met() ? "true" : "false");
  }
  std::printf("\n  ]\n}\n");
}
