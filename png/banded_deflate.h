// The pixel data of a PNG (rows filtered, then one zlib stream) compressed in bands of
// rows on several threads. Each band is a raw deflate that ends on a byte boundary (a
// sync flush; the last band finishes the stream), so the bands joined after a zlib header
// and the combined checksum are one standard stream. A band starts with an empty window,
// which costs a little size; its first row still filters against the row above it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "png/png.h"

namespace shadowfx {

// How one setting of --compression filters and deflates.
struct DeflatePlan {
  int level;          // zlib level
  int strategy;       // zlib strategy
  bool adaptive;      // each row's filter chosen by the smallest sum of magnitudes; else Up
};
DeflatePlan PlanFor(Compression compression);

// The zlib stream of image's filtered rows, in pieces to be written in order (one per
// band; the first holds the zlib header, the last the checksum). False with *cause set
// when zlib fails or options.progress asks to stop ("interrupted").
bool DeflateRows(const PngImageView& image, const PngWriteOptions& options,
                 std::vector<std::vector<uint8_t>>* pieces, std::string* cause);
// The same with a plan of the caller's (options.compression unused), for measurements.
bool DeflateRows(const PngImageView& image, const PngWriteOptions& options, const DeflatePlan& plan,
                 std::vector<std::vector<uint8_t>>* pieces, std::string* cause);

}  // namespace shadowfx
