#include "png/quick_read.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "hostsim/large_blocks.h"
#include "hostsim/worker_pool.h"

namespace shadowfx {
namespace {

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Span {
  const uint8_t* data;
  size_t size;
};

// The pixel stream's pieces, in order, when the chunks are sound and in an order this
// reader knows; empty otherwise.
std::vector<Span> PixelStream(const uint8_t* file, size_t size, const PngHeader& header) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<Span> idat;
  if (size < 8 || std::memcmp(file, kSignature, 8) != 0) return {};
  size_t at = 8;
  bool seenHeader = false, idatEnded = false;
  for (;;) {
    if (size - at < 12) return {};
    const uint32_t length = Be32(file + at);
    const uint8_t* type = file + at + 4;
    const uint8_t* data = type + 4;
    if (length > 0x7fffffffu || size - at - 12 < length) return {};
    for (int i = 0; i < 4; ++i)
      if (!IsLetter(type[i])) return {};
    if (libdeflate_crc32(0, type, size_t(length) + 4) != Be32(data + length)) return {};
    at += size_t(length) + 12;
    const bool critical = (type[0] & 0x20) == 0;
    if (!seenHeader) {
      // The header first, and the very one libpng read.
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return {};
      if (int32_t(Be32(data)) != header.width || int32_t(Be32(data + 4)) != header.height ||
          data[8] != header.bitDepth || data[9] != header.colorType || data[10] != 0 ||
          data[11] != 0 || data[12] != 0)
        return {};
      seenHeader = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (idatEnded) return {};
      idat.push_back({data, length});
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      if (length != 0) return {};
      return idat;
    } else {
      // A palette or any other critical chunk: libpng's affair.
      if (critical) return {};
      if (!idat.empty()) idatEnded = true;
    }
  }
}

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return pb <= pc ? uint8_t(b) : uint8_t(c);
}

// Undoes one row's filter (0 to 4) in place; prev is the row above, unfiltered (zeros
// above the first). Every filter works channel by channel, so the bytes of each pixel may
// stand in any order as long as row and prev share it.
#if defined(__SSE2__)
// Sub, Average and Paeth of 4-byte pixels: each pixel waits for the one left of it, so the
// four channels go together, in 16-bit lanes.
__m128i Widen(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

void Narrow(__m128i v, uint8_t* p) {
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), v));
  std::memcpy(p, &bytes, 4);
}

__m128i Magnitude16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// One Paeth pixel at p with the pixel above at up; a (left) and c (above left) carry along.
inline __attribute__((always_inline)) void PaethPixel(uint8_t* p, const uint8_t* up, __m128i* a, __m128i* c) {
  const __m128i b = Widen(up);
  const __m128i bc = _mm_sub_epi16(b, *c), ac = _mm_sub_epi16(*a, *c);
  const __m128i pa = Magnitude16(bc), pb = Magnitude16(ac), pc = Magnitude16(_mm_add_epi16(bc, ac));
  // b unless pb > pc, then a unless pa > pb or pa > pc.
  const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(takeC, b), _mm_and_si128(takeC, *c));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i predicted = _mm_or_si128(_mm_andnot_si128(notA, *a), _mm_and_si128(notA, bOrC));
  *a = _mm_and_si128(_mm_add_epi16(Widen(p), predicted), _mm_set1_epi16(0xFF));
  Narrow(*a, p);
  *c = b;
}

// kWaveRows rows of Paeth pixels at once, each a pixel behind the row above it: a pixel
// needs only the row above up to its own column, and the rows' chains of left neighbours
// then overlap in the processor instead of running one after the other. Bytes [x0, x1);
// left of x0 every row is done.
constexpr size_t kWaveRows = 4;

void PaethWave(uint8_t* const rows[kWaveRows], const uint8_t* above, size_t x0, size_t x1) {
  __m128i a[kWaveRows], c[kWaveRows];
  for (size_t j = 0; j < kWaveRows; ++j) {
    const uint8_t* up = j == 0 ? above : rows[j - 1];
    a[j] = x0 == 0 ? _mm_setzero_si128() : Widen(rows[j] + x0 - 4);
    c[j] = x0 == 0 ? _mm_setzero_si128() : Widen(up + x0 - 4);
  }
  const size_t first = x0 / 4, pixels = x1 / 4 - first;
  for (size_t t = 0; t < pixels + kWaveRows - 1; ++t) {
    for (size_t j = 0; j < kWaveRows; ++j) {
      if (t < j || t - j >= pixels) continue;
      const size_t i = (first + t - j) * 4;
      PaethPixel(rows[j] + i, (j == 0 ? above : rows[j - 1]) + i, &a[j], &c[j]);
    }
  }
}

// Pixel by pixel over bytes [x0, x1), the pixels left of x0 done (none at the left edge,
// where a and c count as zero).
bool UnfilterPixels(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t x0, size_t x1) {
  __m128i a = x0 == 0 ? _mm_setzero_si128() : Widen(row + x0 - 4);
  __m128i c = x0 == 0 ? _mm_setzero_si128() : Widen(prev + x0 - 4);
  switch (filter) {
    case 1:
      for (size_t i = x0; i < x1; i += 4) {
        a = _mm_add_epi16(Widen(row + i), a);
        Narrow(a, row + i);
        a = _mm_and_si128(a, _mm_set1_epi16(0xFF));
      }
      return true;
    case 3:
      for (size_t i = x0; i < x1; i += 4) {
        const __m128i b = Widen(prev + i);
        a = _mm_and_si128(_mm_add_epi16(Widen(row + i), _mm_srli_epi16(_mm_add_epi16(a, b), 1)),
                          _mm_set1_epi16(0xFF));
        Narrow(a, row + i);
      }
      return true;
    case 4:
      for (size_t i = x0; i < x1; i += 4) PaethPixel(row + i, prev + i, &a, &c);
      return true;
    default:
      return false;
  }
}
#endif

// Bytes [x0, x1) of a row, those left of x0 done; x0 is a whole number of pixels in.
void Unfilter(uint8_t filter, uint8_t* __restrict row, const uint8_t* __restrict prev, size_t x0,
              size_t x1, size_t bpp) {
#if defined(__SSE2__)
  if (bpp == 4 && UnfilterPixels(filter, row, prev, x0, x1)) return;
#endif
  const size_t from = std::max(x0, bpp);
  switch (filter) {
    case 1:
      for (size_t i = from; i < x1; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = x0; i < x1; ++i) row[i] = uint8_t(row[i] + prev[i]);
      break;
    case 3:
      for (size_t i = x0; i < std::min(bpp, x1); ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
      for (size_t i = from; i < x1; ++i) row[i] = uint8_t(row[i] + ((row[i - bpp] + prev[i]) >> 1));
      break;
    case 4:
      for (size_t i = x0; i < std::min(bpp, x1); ++i) row[i] = uint8_t(row[i] + prev[i]);
      for (size_t i = from; i < x1; ++i)
        row[i] = uint8_t(row[i] + Paeth(row[i - bpp], prev[i], prev[i - bpp]));
      break;
    default:
      break;
  }
}

// One row (RGB or RGBA) into the caller's pixels.
void Place(const uint8_t* __restrict row, int32_t width, size_t bpp, PixelOrder order, uint8_t* __restrict out) {
  if (bpp == 4 && order == PixelOrder::Rgba) {
    std::memcpy(out, row, size_t(width) * 4);
    return;
  }
  const bool argb = order == PixelOrder::Argb;
  for (int32_t x = 0; x < width; ++x, row += bpp, out += 4) {
    const uint8_t alpha = bpp == 4 ? row[3] : 0xFF;
    if (argb) {
      out[0] = alpha;
      out[1] = row[0];
      out[2] = row[1];
      out[3] = row[2];
    } else {
      out[0] = row[0];
      out[1] = row[1];
      out[2] = row[2];
      out[3] = alpha;
    }
  }
}

// An RGBA row moved to out, at or before it in the same memory; each pixel is read whole
// before its place is written.
void PlaceOverlapping(const uint8_t* row, int32_t width, PixelOrder order, uint8_t* out) {
  if (order == PixelOrder::Rgba) {
    std::memmove(out, row, size_t(width) * 4);
    return;
  }
  for (int32_t x = 0; x < width; ++x, row += 4, out += 4) {
    const uint8_t r = row[0], g = row[1], b = row[2], a = row[3];
    out[0] = a;
    out[1] = r;
    out[2] = g;
    out[3] = b;
  }
}

// The inflated stream: passing, so it neither takes nor keeps the host's reused blocks.
struct RawRows {
  explicit RawRows(size_t n) : bytes(n) {
    bool zeroed = false;
    if (n > 0) data = static_cast<uint8_t*>(hostsim::AllocateBlock(n, &zeroed, false));
  }
  ~RawRows() { hostsim::FreeBlock(data, bytes, false); }
  RawRows(const RawRows&) = delete;
  RawRows& operator=(const RawRows&) = delete;
  size_t bytes;
  uint8_t* data = nullptr;
};

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The inflated RGBA rows and where they go.
struct InflatedRows {
  uint8_t* inflated;  // rows of n bytes, each after its filter byte
  size_t n;
  uint8_t* base;
  size_t stride;
  int32_t width;
  size_t rows;
  const uint8_t* filters;
  const uint8_t* zeros;  // n of them, the row above the first
  PixelOrder order;
  bool inPlace;  // inflated lies within the caller's rows
};

// A group's rows follow the group above tile by tile: a pixel needs the row above only up
// to its own column. Small tiles keep many groups going at once on a short row.
constexpr size_t kTileBytes = 512;
constexpr size_t kMostThreads = 8;

struct alignas(64) GroupTiles {
  std::atomic<size_t> done{0};
};

void Pause() {
#if defined(__SSE2__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Waits until ready() holds; false when a stop came first.
template <class Ready>
bool Await(const Ready& ready, const std::atomic<bool>& stop) {
  for (unsigned spins = 0; !ready(); ++spins) {
    if (stop.load(std::memory_order_relaxed)) return false;
    if (spins < 256) Pause();
    else std::this_thread::yield();
  }
  return true;
}

// Groups of kWaveRows rows placed and unfiltered, on up to `threads` threads. A thread takes
// the next group in order, so the group above any it waits for is always being worked on.
// In place, each row lands over stream bytes of the row above, so rows are placed in
// order, a group once the one above is placed.
QuickRead UnfilterRgba(const InflatedRows& r, const RowProgress& progress, int threads) {
  const size_t groups = (r.rows + kWaveRows - 1) / kWaveRows;
  // Past eight threads the chain of groups, not the cores, sets the pace; more only spin.
  const int width = int(std::min<size_t>({size_t(std::max(1, threads)), groups, kMostThreads}));
  // Alone, a thread takes whole rows: nobody waits for its tiles.
  const size_t tileBytes = width > 1 ? kTileBytes : r.n;
  const size_t tiles = (r.n + tileBytes - 1) / tileBytes;
  std::unique_ptr<GroupTiles[]> state(new (std::nothrow) GroupTiles[groups]);
  if (!state) return QuickRead::Declined;
  std::atomic<size_t> next{0}, placed{0};
  std::atomic<bool> stop{false};
  auto work = [&](int64_t) {
    for (;;) {
      const size_t g = next.fetch_add(1);
      if (g >= groups || stop.load(std::memory_order_relaxed)) return;
      const size_t y0 = g * kWaveRows, y1 = std::min(r.rows, y0 + kWaveRows);
      if (!Await([&] { return placed.load(std::memory_order_acquire) == g; }, stop)) return;
      uint8_t* out[kWaveRows];
      for (size_t y = y0; y < y1; ++y) {
        out[y - y0] = r.base + y * r.stride;
        const uint8_t* from = r.inflated + y * (r.n + 1) + 1;
        if (r.inPlace)
          PlaceOverlapping(from, r.width, r.order, out[y - y0]);
        else
          Place(from, r.width, 4, r.order, out[y - y0]);
      }
      placed.store(g + 1, std::memory_order_release);
      const uint8_t* above = g == 0 ? r.zeros : r.base + (y0 - 1) * r.stride;
#if defined(__SSE2__)
      const bool wave = y1 - y0 == kWaveRows && std::all_of(r.filters + y0, r.filters + y1, [](uint8_t f) { return f == 4; });
#endif
      for (size_t t = 0; t < tiles; ++t) {
        if (g > 0 && !Await([&] { return state[g - 1].done.load(std::memory_order_acquire) > t; }, stop)) return;
        const size_t x0 = t * tileBytes, x1 = std::min(r.n, x0 + tileBytes);
#if defined(__SSE2__)
        if (wave) {
          PaethWave(out, above, x0, x1);
        } else
#endif
        {
          for (size_t y = y0; y < y1; ++y)
            Unfilter(r.filters[y], out[y - y0], y == y0 ? above : out[y - y0 - 1], x0, x1, 4);
        }
        // Groups finish in order, so these calls come one at a time with rows rising.
        if (t + 1 == tiles && progress && !progress(int64_t(y1), int64_t(r.rows))) {
          stop.store(true);
          return;
        }
        state[g].done.store(t + 1, std::memory_order_release);
      }
    }
  };
  if (width <= 1)
    work(0);
  else
    hostsim::RunPieces(width, width, work);
  return stop.load() ? QuickRead::Stopped : QuickRead::Done;
}

}  // namespace

bool QuickReadable(const PngHeader& header, bool hasTransparency) {
  return header.bitDepth == 8 && !header.interlaced &&
         (header.colorType == 6 || (header.colorType == 2 && !hasTransparency));
}

QuickRead QuickReadPng(const uint8_t* file, size_t size, const PngHeader& header, uint8_t* base,
                       size_t stride, PixelOrder order, const RowProgress& progress, int threads) {
  if (!QuickReadable(header, false) || header.width <= 0 || header.height <= 0)
    return QuickRead::Declined;
  const std::vector<Span> pieces = PixelStream(file, size, header);
  if (pieces.empty()) return QuickRead::Declined;

  // The stream whole: one chunk's data as it lies, several joined.
  std::vector<uint8_t> joined;
  const uint8_t* stream = pieces[0].data;
  size_t streamSize = pieces[0].size;
  if (pieces.size() > 1) {
    size_t total = 0;
    for (const Span& s : pieces) total += s.size;
    try {
      joined.reserve(total);
    } catch (const std::bad_alloc&) {
      return QuickRead::Declined;
    }
    for (const Span& s : pieces) joined.insert(joined.end(), s.data, s.data + s.size);
    stream = joined.data();
    streamSize = joined.size();
  }

  const size_t bpp = header.colorType == 6 ? 4 : 3;
  const size_t n = size_t(header.width) * bpp;
  const size_t rows = size_t(header.height);
  const size_t streamBytes = rows * (n + 1);
  // With a little room past each row, the stream inflates into the end of the caller's
  // rows and each row is then moved down into place: a row never lands on stream bytes
  // not yet used. Otherwise it goes through a buffer of its own.
  const size_t span = (rows - 1) * stride + size_t(header.width) * 4;
  const bool inPlace = bpp == 4 && rows >= 2 && stride >= n + 2;
  RawRows raw(inPlace ? 0 : streamBytes);
  uint8_t* inflated = inPlace ? base + span - streamBytes : raw.data;
  std::unique_ptr<uint8_t[]> zeros(new (std::nothrow) uint8_t[n]());
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
  if (inflated == nullptr || !zeros || !inflater) return QuickRead::Declined;
  // The exact size, every input byte used, the checksum right: anything else is libpng's
  // to judge.
  size_t used = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), stream, streamSize, inflated, streamBytes, &used,
                                    nullptr) != LIBDEFLATE_SUCCESS ||
      used != streamSize)
    return QuickRead::Declined;

  // Every filter known before the first row is placed (so that a decline reports no rows),
  // and kept, since rows placed in place cover the filter bytes of rows after them.
  std::vector<uint8_t> filters(rows);
  for (size_t y = 0; y < rows; ++y) {
    filters[y] = inflated[y * (n + 1)];
    if (filters[y] > 4) return QuickRead::Declined;
  }
  if (bpp == 4) {
    const InflatedRows rgba{inflated, n, base, stride, header.width, rows, filters.data(), zeros.get(), order, inPlace};
    return UnfilterRgba(rgba, progress, threads);
  }
  const uint8_t* prev = zeros.get();
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* row = inflated + y * (n + 1) + 1;
    Unfilter(filters[y], row, prev, 0, n, bpp);
    Place(row, header.width, bpp, order, base + y * stride);
    prev = row;
    if (progress && !progress(int64_t(y) + 1, int64_t(rows))) return QuickRead::Stopped;
  }
  return QuickRead::Done;
}

}  // namespace shadowfx
