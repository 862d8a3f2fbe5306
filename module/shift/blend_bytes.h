// Linear interpolation of two runs of bytes with a 16-bit weight: the arithmetic of the
// sub-pixel shift, for runs of pixels whose neighbours all lie inside the line.
#pragma once

#include <cstddef>
#include <cstdint>

// out[k] = (a[k] f + b[k] (65536 - f) + 32768) >> 16 for k < count and 0 <= f < 65536; a or
// b null reads as zeros. The sources may overlap out when both start at or before it, or
// both at or after it: every source byte is read before it is overwritten.
void BlendBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, ptrdiff_t count, uint32_t f);

// line[k] = (line[k - 4] f + line[k] (65536 - f) + 32768) >> 16 for k < count, in place:
// every byte blended with the one a pixel before it as it was, bytes before the line
// reading as 0. A row of 8-bit pixels moved right by the fraction f / 65536.
void BlendLagged(uint8_t* line, ptrdiff_t count, uint32_t f);
