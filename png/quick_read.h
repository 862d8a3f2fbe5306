// A whole PNG held in memory decoded in one go (libdeflate inflates the pixel stream at
// once, far faster than zlib's streaming inflate), for the plain files most layers are:
// 8-bit RGB or RGBA, not interlaced, without a transparent colour. It takes only files
// it finds entirely sound; for anything else it declines and the caller reads with
// libpng, whose answer (pixels or error) is then the one the user gets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "png/png.h"

namespace shadowfx {

// Whether QuickReadPng may take a file with this header (as libpng read it, transparent
// colour included).
bool QuickReadable(const PngHeader& header, bool hasTransparency);

enum class QuickRead { Done, Declined, Stopped };

// Decodes file[0, size) into base + y × stride in `order`, checking every chunk's CRC,
// the header against `header`, the chunk order, the zlib stream's checksum and its exact
// length, and the filter bytes. With room past each row (RGBA, stride ≥ width × 4 + 2, two
// rows or more) it inflates within the caller's rows, whose padding then holds anything.
// Declined: nothing was found usable (rows may hold partial pixels). Stopped: progress
// returned false. RGBA rows are unfiltered on up to `threads` of the host's worker threads
// (the same bytes for any count); progress is then called from them, one call at a time.
QuickRead QuickReadPng(const uint8_t* file, size_t size, const PngHeader& header, uint8_t* base,
                       size_t stride, PixelOrder order, const RowProgress& progress, int threads = 1);

}  // namespace shadowfx
