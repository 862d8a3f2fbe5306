// The alpha channel of 8-bit pixels as a plane of bytes, and back: the blur works on one
// byte per pixel.
#pragma once

#include <cstdint>

// plane[y * planeRowBytes + x] = the first byte (alpha) of pixel (x, y), the pixels four
// bytes each and rows pixelRowBytes apart.
void ExtractAlpha(const uint8_t* pixels, int32_t pixelRowBytes, int32_t width, int32_t height,
                  uint8_t* plane, int32_t planeRowBytes);
// The reverse: only the alpha bytes are written; colour bytes and row padding stay.
void WriteBackAlpha(const uint8_t* plane, int32_t planeRowBytes, int32_t width, int32_t height,
                    uint8_t* pixels, int32_t pixelRowBytes);
