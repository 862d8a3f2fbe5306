// What a PNG's chunks may cost the reader: no more than a small fixed amount, or the bytes
// the file really holds, whatever length a chunk declares. Every allocation of this test
// program is counted (the C allocator replaced, or the sanitizer's hooks), so the peak is
// measured rather than timed.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "png/png.h"

#if defined(__SANITIZE_ADDRESS__)
#define SHADOWFX_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SHADOWFX_SANITIZER_HOOKS 1
#endif
#endif

namespace {

// Bytes held now and the most held since the last Reset.
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

void Added(int64_t bytes) {
  const int64_t now = gLive.fetch_add(bytes) + bytes;
  int64_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}

void Removed(int64_t bytes) { gLive.fetch_sub(bytes); }

// The most held at once while `work` ran, above what was held before it.
template <typename Work>
int64_t PeakDuring(Work work) {
  const int64_t before = gLive.load();
  gPeak = before;
  work();
  return gPeak.load() - before;
}

}  // namespace

#if defined(SHADOWFX_SANITIZER_HOOKS)
// The sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                             void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {
void OnMalloc(const volatile void*, size_t size) { Added(int64_t(size)); }
void OnFree(const volatile void* p) {
  if (p != nullptr) Removed(int64_t(__sanitizer_get_allocated_size(p)));
}
const int kHooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
bool Counted() { return kHooked != 0; }
}  // namespace

#else

// glibc lets a program replace its allocator; these pass every call on to glibc's own and
// count what it hands out.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

namespace {
void* Counted(void* p) {
  if (p != nullptr) Added(int64_t(malloc_usable_size(p)));
  return p;
}
}  // namespace

void* malloc(size_t n) { return Counted(__libc_malloc(n)); }
void* calloc(size_t n, size_t size) { return Counted(__libc_calloc(n, size)); }
void* memalign(size_t alignment, size_t n) { return Counted(__libc_memalign(alignment, n)); }
void* aligned_alloc(size_t alignment, size_t n) { return Counted(__libc_memalign(alignment, n)); }
int posix_memalign(void** p, size_t alignment, size_t n) {
  *p = Counted(__libc_memalign(alignment, n));
  return *p != nullptr || n == 0 ? 0 : ENOMEM;
}
void free(void* p) {
  if (p != nullptr) Removed(int64_t(malloc_usable_size(p)));
  __libc_free(p);
}
void* realloc(void* p, size_t n) {
  const int64_t old = p != nullptr ? int64_t(malloc_usable_size(p)) : 0;
  void* q = __libc_realloc(p, n);
  if (q != nullptr || n == 0) {
    Removed(old);
    if (q != nullptr) Added(int64_t(malloc_usable_size(q)));
  }
  return q;
}
}

namespace {
bool Counted() { return true; }
}  // namespace

#endif

namespace {

namespace fs = std::filesystem;

std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return Be32(uint32_t(data.size())) + body +
         Be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// A 32x32 grey file in `size` bytes whose chunk `type`, right after the header, declares
// `declared` bytes: the rest of the file is all it really holds.
std::string Declaring(const std::string& type, uint32_t declared, size_t size) {
  std::string rows;
  for (int y = 0; y < 32; ++y) {
    rows += '\0';
    for (int x = 0; x < 32; ++x) rows += char(x * 8);
  }
  uLongf n = compressBound(uLong(rows.size()));
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(rows.data()), uLong(rows.size()), 9);
  z.resize(n);
  const std::string head = "\x89PNG\r\n\x1a\n" + Chunk("IHDR", Be32(32) + Be32(32) + std::string("\x08\0\0\0\0", 5));
  const std::string tail = Chunk("IDAT", z) + Chunk("IEND", "");
  std::string file = head + Be32(declared) + type + std::string("Description", 11) + std::string(5, '\0');
  if (file.size() + tail.size() < size) file.append(size - file.size() - tail.size(), 'x');
  return file + tail;
}

// Far below the 1.5 GB declared, far above what reading a 32x32 file needs.
constexpr int64_t kSmall = int64_t(16) << 20;

TEST(PngChunks, ADeclaredLengthCostsNoMoreThanTheFileHolds) {
  ASSERT_TRUE(Counted());
  const fs::path dir = fs::path(testing::TempDir()) / ("png_chunks_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The shape found by fuzzing: 770 bytes, an iTXt declaring 1,560,281,113.
  const std::string found = Declaring("iTXt", 1560281113u, 770);
  ASSERT_EQ(found.size(), 770u);
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"iTXt", found},
      {"tEXt", Declaring("tEXt", 1560281113u, 770)},
      {"zTXt", Declaring("zTXt", 0x7fffffffu, 770)},
      {"iCCP", Declaring("iCCP", 0x7fffffffu, 770)},
      {"eXIf", Declaring("eXIf", 1560281113u, 770)},
      {"sPLT", Declaring("sPLT", 1560281113u, 770)},
      {"unknown ancillary chunk", Declaring("quUx", 1560281113u, 770)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "declaring.png").string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(c.file.data(), 1, c.file.size(), out);
    ASSERT_EQ(std::fclose(out), 0);

    std::string byPath, byPipe, byMemory;
    const int64_t peakByPath = PeakDuring([&] {
      shadowfx::RgbaImage image;
      EXPECT_FALSE(shadowfx::ReadPng(path, &image, &byPath));
    });
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], c.file.data(), c.file.size()), ssize_t(c.file.size()));
    close(ends[1]);
    std::FILE* stream = fdopen(ends[0], "rb");
    ASSERT_NE(stream, nullptr);
    const int64_t peakByPipe = PeakDuring([&] {
      shadowfx::PngReader reader;
      shadowfx::RgbaImage image;
      EXPECT_FALSE(reader.Open(stream, &byPipe) && reader.ReadImage(&image, &byPipe));
    });
    std::fclose(stream);
    const int64_t peakByMemory = PeakDuring([&] {
      shadowfx::PngReader reader;
      shadowfx::RgbaImage image;
      EXPECT_FALSE(reader.OpenMemory(c.file.data(), c.file.size(), &byMemory) &&
                   reader.ReadImage(&image, &byMemory));
    });
    EXPECT_EQ(byPath, "truncated PNG file");
    EXPECT_EQ(byPipe, "truncated PNG file");
    EXPECT_EQ(byMemory, "truncated PNG file");
    EXPECT_LT(peakByPath, kSmall);
    EXPECT_LT(peakByPipe, kSmall);
    EXPECT_LT(peakByMemory, kSmall);
  }
  fs::remove_all(dir);
}

}  // namespace
