#include "module/shift/blend_bytes.h"

#include <cstring>

#include "module/simd/simd_kernels.h"

namespace scalar {

namespace {

// The plain kernels work on copies of short pieces: a loop over local arrays of a fixed
// length is one the compiler can put in vector registers, and a piece read whole before it
// is written keeps the overlaps the shift uses exact.
constexpr ptrdiff_t kPiece = 64;

void BlendPiece(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t n, uint32_t f) {
  uint8_t pa[kPiece] = {}, pb[kPiece] = {}, po[kPiece];
  if (a != nullptr) std::memcpy(pa, a, static_cast<size_t>(n));
  if (b != nullptr) std::memcpy(pb, b, static_cast<size_t>(n));
  const uint32_t g = 65536u - f;
  for (ptrdiff_t k = 0; k < kPiece; ++k) po[k] = static_cast<uint8_t>((pa[k] * f + pb[k] * g + 32768u) >> 16);
  std::memcpy(out, po, static_cast<size_t>(n));
}

}  // namespace

void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f) {
  // Sources before the output are read ahead of the writes by going backwards.
  const bool backwards = BlendBackwards(a, b, out);
  for (ptrdiff_t done = 0; done < count;) {
    const ptrdiff_t n = count - done < kPiece ? count - done : kPiece;
    const ptrdiff_t k = backwards ? count - done - n : done;
    BlendPiece(a != nullptr ? a + k : nullptr, b != nullptr ? b + k : nullptr, out + k, n, f);
    done += n;
  }
}

void BlendLagged(uint8_t* line, ptrdiff_t count, uint32_t f) {
  const uint32_t g = 65536u - f;
  // piece[0..3]: the four bytes before the piece as they were; then the piece.
  uint8_t piece[kPiece + 4] = {};
  uint8_t po[kPiece];
  for (ptrdiff_t k = 0; k < count; k += kPiece) {
    const ptrdiff_t n = count - k < kPiece ? count - k : kPiece;
    std::memcpy(piece + 4, line + k, static_cast<size_t>(n));
    for (ptrdiff_t i = 0; i < kPiece; ++i) {
      po[i] = static_cast<uint8_t>((piece[i] * f + piece[i + 4] * g + 32768u) >> 16);
    }
    std::memcpy(line + k, po, static_cast<size_t>(n));
    std::memcpy(piece, piece + kPiece, 4);  // only read again after a whole piece
  }
}

}  // namespace scalar

void BlendLagged(uint8_t* line, ptrdiff_t count, uint32_t f) {
  if (count > 0) ActiveKernels().blendLagged(line, count, f);
}

void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f) {
  if (count > 0) ActiveKernels().blendBytes(a, b, out, count, f);
}
