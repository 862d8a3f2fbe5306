// Images as the module sees them (host worlds) and as the user sees them (RGBA), and the
// pixel work a host does around a render: preview reduction and compositing.
#pragma once

#include <cstdint>
#include <functional>

#include "effect/rgba_image.h"
#include "hostsim/host.h"

namespace shadowfx {

// How a step over many rows runs: on up to `threads` of the host's worker threads, goOn
// told the rows done of the total after each piece of rows (one call at a time, rows done
// never going down); false from it stops the step before its next pieces.
struct RowWork {
  int threads = 1;
  std::function<bool(int64_t done, int64_t total)> goOn;
};

// A new host world holding image (pixels alpha, red, green, blue); null when the host
// cannot make it. The world is the caller's to FreeWorld.
PixelWorld* MakeLayerWorld(hostsim::Host& host, const RgbaImage& image);
// Rows of straight-alpha RGBA pixels, `stride` bytes apart, into a world of the same size
// (pixels alpha, red, green, blue), rows spread over up to `threads` threads.
void CopyRgbaIntoWorld(const uint8_t* rgba, size_t stride, PixelWorld* world, int threads = 1);
// An 8-bit world's pixels, unchanged, as RGBA.
RgbaImage ImageFromWorld(const PixelWorld& world);
// The world's pixels in the width × height area from (left, top), transparent black where
// the area lies outside the world.
// Rows spread over up to `threads` threads.
RgbaImage ImageFromWorldArea(const PixelWorld& world, int32_t left, int32_t top, int32_t width,
                             int32_t height, int threads = 1);
// The same as a RowWork into *image; false when stopped (the image then holds part of it).
bool ImageFromWorldArea(const PixelWorld& world, int32_t left, int32_t top, int32_t width, int32_t height,
                        RgbaImage* image, const RowWork& work);

// The image at 1/factor of its size, ceil(w/factor) × ceil(h/factor): each pixel the average
// of its factor × factor block (partial blocks at the right and bottom edges averaged over
// the pixels they hold). Alpha is the plain average; colour is averaged premultiplied, so
// the colour of transparent pixels does not bleed into their neighbours. Results are
// rounded to nearest. Output rows spread over up to `threads` threads.
RgbaImage Downsample(const RgbaImage& image, int32_t factor, int threads = 1);
// The same for a band of rows of a larger image, reduced as they arrive: in's rows, the
// first at a row that factor divides and as many as factor divides but at the image's end,
// become out's ceil(in.height / factor) rows of ceil(in.width / factor) pixels.
void DownsampleRows(const ConstRgbaRows& in, int32_t factor, const RgbaRows& out, int threads = 1);

// One straight-alpha pixel over another ("over"), rounded to nearest; transparent black
// where neither covers.
void OverPixel(const uint8_t top[4], const uint8_t bottom[4], uint8_t out[4]);
// Draws layer over canvas with the layer's top-left corner at (x, y); clipped to canvas.
// Rows spread over up to `threads` threads; the same bytes for any count.
void DrawLayerOver(RgbaImage* canvas, const RgbaImage& layer, int32_t x, int32_t y, int threads = 1);
// Puts image over an opaque colour.
void FlattenOnto(RgbaImage* image, uint8_t red, uint8_t green, uint8_t blue);

// What ImageFromWorldArea, FlattenOnto (when background is given) and DrawLayerOver (when
// layer is given, its top-left corner at (x, y)) make in turn, written straight into out
// (the area is out's size, from (left, top) of the world), each row to its end before the
// next, as a RowWork. The layer must not share memory with out. False when stopped (out then
// holds part of it).
bool ComposeWorldArea(const PixelWorld& world, int32_t left, int32_t top, const RgbaRows& out,
                      const Rgb* background, const ConstRgbaRows* layer, int32_t x, int32_t y,
                      const RowWork& work = {});

}  // namespace shadowfx
