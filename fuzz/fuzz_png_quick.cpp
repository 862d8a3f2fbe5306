// The quick reader against libpng on the same bytes: a file held in memory may take the quick
// way, the same file as a stream never does, and both must give the same answer (refusal
// and its cause, or the same pixels) in either byte order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "png/png.h"

namespace {

// Small enough that a header claiming a huge image is refused before any allocation.
constexpr int32_t kMaxSide = 1024;

struct Answer {
  bool ok = false;
  std::string cause;
  std::vector<uint8_t> pixels;  // width × 4 bytes a row, padding left out
};

[[noreturn]] void Fail(const char* what, const Answer& quick, const Answer& libpng) {
  std::fprintf(stderr, "fuzz_png_quick: %s (quick: %d '%s', libpng: %d '%s')\n", what, quick.ok,
               quick.cause.c_str(), libpng.ok, libpng.cause.c_str());
  std::abort();
}

// Rows with the slack the program's layer world has, so the quick reader may inflate in place.
Answer Read(shadowfx::PngReader& reader, bool opened, shadowfx::PixelOrder order, size_t slack,
            int threads = 1) {
  Answer a;
  if (!opened) {
    a.cause = "open";
    return a;
  }
  const shadowfx::PngHeader& h = reader.header();
  const size_t row = size_t(h.width) * 4, stride = row + slack;
  std::vector<uint8_t> rows(stride * size_t(h.height));
  a.ok = reader.ReadPixels(rows.data(), stride, order, &a.cause, {}, threads);
  if (a.ok)
    for (int32_t y = 0; y < h.height; ++y)
      a.pixels.insert(a.pixels.end(), rows.begin() + std::ptrdiff_t(size_t(y) * stride),
                      rows.begin() + std::ptrdiff_t(size_t(y) * stride + row));
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen wants at least one byte; an empty input is refused either way.
  std::string copy(reinterpret_cast<const char*>(data), size);
  if (copy.empty()) return 0;
  // RGBA rows unfiltered on one thread or several, as the input picks.
  const int threads = 1 + data[size / 2] % 4;
  for (shadowfx::PixelOrder order : {shadowfx::PixelOrder::Argb, shadowfx::PixelOrder::Rgba}) {
    Answer quick, libpng;
    std::string openCause;
    {
      shadowfx::PngReader reader;
      const bool opened = reader.OpenMemory(copy.data(), copy.size(), &openCause, kMaxSide);
      quick = Read(reader, opened, order, shadowfx::kReadRowSlack, threads);
      if (!opened) quick.cause = openCause;
    }
    {
      std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
      if (stream == nullptr) std::abort();
      shadowfx::PngReader reader;
      std::string streamCause;
      const bool opened = reader.Open(stream, &streamCause, kMaxSide);
      libpng = Read(reader, opened, order, 0);
      if (!opened) libpng.cause = streamCause;
      std::fclose(stream);
    }
    if (quick.ok != libpng.ok) Fail("one read the file, the other refused it", quick, libpng);
    if (quick.cause != libpng.cause) Fail("the causes differ", quick, libpng);
    if (quick.pixels != libpng.pixels) Fail("the pixels differ", quick, libpng);
  }
  return 0;
}
