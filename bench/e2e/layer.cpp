// Writes the bench's layer of hard and soft shapes as a PNG, for the whole-process bench.
// Usage: shadowfx_e2e_layer OUTPUT.png WIDTHxHEIGHT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/layer_shapes.h"
#include "png/png.h"
#include "hostsim/host.h"

int main(int argc, char** argv) {
  int width = 0, height = 0;
  // The size is checked before anything is allocated. Bad arguments return 2, later failures 1.
  if (argc != 3 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
      width > shadowfx::kMaxImageSide || height > shadowfx::kMaxImageSide) {
    std::fprintf(stderr, "usage: shadowfx_e2e_layer OUTPUT.png WIDTHxHEIGHT\n");
    return 2;
  }
  hostsim::Host host;
  PixelWorld* world = host.MakeWorld(width, height);
  if (world == nullptr) {
    std::fprintf(stderr, "shadowfx_e2e_layer: out of memory\n");
    return 1;
  }
  PaintShapes(world);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  // The view borrows the world's pixels, so the world must outlive WritePng. PaintShapes puts
  // alpha in byte 0, hence the Argb order.
  shadowfx::PngImageView view;
  view.base = static_cast<const uint8_t*>(world->data);
  view.stride = size_t(world->rowBytes);
  view.width = width;
  view.height = height;
  view.order = shadowfx::PixelOrder::Argb;
  std::string cause;
  const bool ok = shadowfx::WritePng(out, view, shadowfx::PngWriteOptions{}, &cause);
  // fclose stands first so the file is closed even when WritePng failed. It also flushes buffered
  // data, so a full disk may show only here; either failure removes the partial file.
  if (std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "shadowfx_e2e_layer: %s: %s\n", argv[1], ok ? "cannot write" : cause.c_str());
    std::remove(argv[1]);
    return 1;
  }
  host.FreeWorld(world);
  return 0;
}
