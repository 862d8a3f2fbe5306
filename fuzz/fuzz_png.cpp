// The shadowfx program's PNG reading on arbitrary bytes: it must either refuse with a cause
// or give an RGBA image of the stated size, which then writes and reads back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "png/png.h"

namespace {

// Small enough that a header claiming a huge image is refused before any allocation.
constexpr int32_t kMaxSide = 1024;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_png: %s\n", what);
  std::abort();
}

std::string TempPath(const char* what) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/fuzz_png." + std::to_string(getpid()) + "." + what + ".png";
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = TempPath("in");
  static const std::string again = TempPath("again");
  if (!WriteFile(input, data, size)) Fail("cannot write the input file");

  shadowfx::RgbaImage image;
  std::string cause;
  if (!shadowfx::ReadPng(input, &image, &cause, kMaxSide)) {
    if (cause.empty()) Fail("refused without a cause");
    return 0;
  }
  if (image.width < 0 || image.height < 0 || image.width > kMaxSide || image.height > kMaxSide) Fail("size");
  if (image.pixels.size() != size_t(image.width) * size_t(image.height) * 4) Fail("pixel count");
  if (image.width == 0 || image.height == 0) return 0;

  std::FILE* f = std::fopen(again.c_str(), "wb");
  if (f == nullptr) Fail("cannot write the copy");
  if (!shadowfx::WritePng(f, image, &cause)) Fail("a read image does not write");
  if (std::fclose(f) != 0) Fail("cannot close the copy");
  shadowfx::RgbaImage back;
  if (!shadowfx::ReadPng(again, &back, &cause, kMaxSide)) Fail("a written image does not read");
  if (back.width != image.width || back.height != image.height || back.pixels != image.pixels ||
      back.hasOffset != image.hasOffset || (image.hasOffset && (back.offsetX != image.offsetX || back.offsetY != image.offsetY)))
    Fail("the written image reads back differently");
  return 0;
}
