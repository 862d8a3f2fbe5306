// igzip_stream ADDRESS|heap THREADS: deflates a fixed shadow-like picture as
// --compression fast does and prints the size and an FNV-1a 64 hash of the stream. With an
// address, igzip's state (the first isal_zstream the encoder allocates) is placed there, in
// a mapping of this program's own; "unavailable" when that address is taken. Each run is a
// process of its own: what is tested is that no placement and no address randomisation
// changes the bytes.
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "png/banded_deflate.h"
#include "png/png.h"
#include "tests/support/digest.h"

namespace {

void* gForced = nullptr;   // where the stream goes, or null
bool gForcedTaken = false;

void* Allocate(size_t size) {
  if (gForced != nullptr && !gForcedTaken && size == sizeof(isal_zstream)) {
    gForcedTaken = true;
    return gForced;
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Release(void* p) {
  if (p != gForced) std::free(p);
}

// Transparent rows above and below a soft shape with hard edges, so that bands start on
// rows of zeros and on rows of colour.
std::vector<uint8_t> Picture(int width, int height) {
  std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4, 0);
  for (int y = 40; y < height - 30; ++y)
    for (int x = 30; x < width - 30; ++x) {
      uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
      const int edge = std::min(std::min(x - 30, width - 31 - x), std::min(y - 40, height - 31 - y));
      p[0] = 32;
      p[1] = uint8_t(x * 7);
      p[2] = uint8_t(y * 3);
      p[3] = uint8_t(std::min(255, edge * 9));
    }
  return rgba;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: igzip_stream ADDRESS|heap THREADS\n");
    return 2;
  }
  if (std::strcmp(argv[1], "heap") != 0) {
    const uintptr_t at = std::strtoull(argv[1], nullptr, 0);
    const uintptr_t page = at & ~uintptr_t(4095);
    const size_t span = (at - page) + sizeof(isal_zstream);
    void* mapped = mmap(reinterpret_cast<void*>(page), span, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped != reinterpret_cast<void*>(page)) {
      std::puts("unavailable");
      return 0;
    }
    gForced = reinterpret_cast<void*>(at);
  }
  const int width = 700, height = 500;
  const std::vector<uint8_t> rgba = Picture(width, height);
  shadowfx::PngImageView view;
  view.base = rgba.data();
  view.stride = size_t(width) * 4;
  view.width = width;
  view.height = height;
  view.order = shadowfx::PixelOrder::Rgba;
  shadowfx::PngWriteOptions options;
  options.compression = shadowfx::Compression::Fast;
  options.threads = std::atoi(argv[2]);
  std::vector<std::vector<uint8_t>> pieces;
  std::string cause;
  if (!shadowfx::DeflateRows(view, options, &pieces, &cause)) {
    std::fprintf(stderr, "igzip_stream: %s\n", cause.c_str());
    return 1;
  }
  if (gForced != nullptr && !gForcedTaken) {
    std::fprintf(stderr, "igzip_stream: the encoder made no igzip state\n");
    return 1;
  }
  uint64_t hash = shadowfx_test::kFnvStart;
  size_t bytes = 0;
  for (const auto& piece : pieces) {
    hash = shadowfx_test::Fnv1a64(piece.data(), piece.size(), hash);
    bytes += piece.size();
  }
  std::printf("%zu %016" PRIx64 "\n", bytes, hash);
  return 0;
}
