#include "png/banded_deflate.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "hostsim/worker_pool.h"

namespace shadowfx {
namespace {

// Band size in uncompressed bytes when the caller leaves it open: large enough that the
// window reset costs little, small enough that a 1080p frame still spreads over cores.
constexpr size_t kBandBytes = size_t(1) << 19;

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

#define SHADOWFX_INLINE inline __attribute__((always_inline))

// Branch-free, so that the loops below vectorise.
SHADOWFX_INLINE int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return (pa <= pb && pa <= pc) ? a : bc;
}

SHADOWFX_INLINE uint32_t Magnitude(int residual) { return uint32_t(std::abs(int(int8_t(residual)))); }

// out[0] is the filter byte; cur and prev are rows of n bytes, Bpp to a pixel (prev all
// zero above the first row). Left of the first pixel counts as zero.
template <size_t Bpp>
void FilterRow(Filter f, const uint8_t* __restrict cur, const uint8_t* __restrict prev, size_t n,
               uint8_t* __restrict out) {
  out[0] = f;
  uint8_t* __restrict o = out + 1;
  const size_t head = std::min(Bpp, n);
  switch (f) {
    case kNone:
      std::memcpy(o, cur, n);
      break;
    case kSub:
      for (size_t i = 0; i < head; ++i) o[i] = cur[i];
      for (size_t i = Bpp; i < n; ++i) o[i] = uint8_t(cur[i] - cur[i - Bpp]);
      break;
    case kUp:
      for (size_t i = 0; i < n; ++i) o[i] = uint8_t(cur[i] - prev[i]);
      break;
    case kAverage:
      for (size_t i = 0; i < head; ++i) o[i] = uint8_t(cur[i] - (prev[i] >> 1));
      for (size_t i = Bpp; i < n; ++i) o[i] = uint8_t(cur[i] - ((cur[i - Bpp] + prev[i]) >> 1));
      break;
    case kPaeth:
      for (size_t i = 0; i < head; ++i) o[i] = uint8_t(cur[i] - prev[i]);
      for (size_t i = Bpp; i < n; ++i)
        o[i] = uint8_t(cur[i] - PaethPredictor(cur[i - Bpp], prev[i], prev[i - Bpp]));
      break;
  }
}

// The usual heuristic: each filter's output bytes read as signed, the smallest sum of
// magnitudes wins (the first of equals, in filter order). All five sums in one pass.
template <size_t Bpp>
SHADOWFX_INLINE Filter ChooseFilterIn(const uint8_t* __restrict cur, const uint8_t* __restrict prev,
                                      size_t n) {
  uint32_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
  const size_t head = std::min(Bpp, n);
  for (size_t i = 0; i < head; ++i) {
    none += Magnitude(cur[i]);
    sub += Magnitude(cur[i]);
    up += Magnitude(cur[i] - prev[i]);
    average += Magnitude(cur[i] - (prev[i] >> 1));
    paeth += Magnitude(cur[i] - prev[i]);
  }
  for (size_t i = Bpp; i < n; ++i) {
    const int x = cur[i], a = cur[i - Bpp], b = prev[i], c = prev[i - Bpp];
    none += Magnitude(x);
    sub += Magnitude(x - a);
    up += Magnitude(x - b);
    average += Magnitude(x - ((a + b) >> 1));
    paeth += Magnitude(x - PaethPredictor(a, b, c));
  }
  Filter best = kNone;
  uint32_t bestCost = none;
  const std::pair<Filter, uint32_t> others[] = {{kSub, sub}, {kUp, up}, {kAverage, average}, {kPaeth, paeth}};
  for (const auto& [f, cost] : others)
    if (cost < bestCost) {
      best = f;
      bestCost = cost;
    }
  return best;
}

template <size_t Bpp>
Filter ChooseFilterPlain(const uint8_t* cur, const uint8_t* prev, size_t n) {
  return ChooseFilterIn<Bpp>(cur, prev, n);
}

#if defined(__x86_64__)
// Wider vectors halve the filter choice's time where the processor has them.
template <size_t Bpp>
__attribute__((target("avx2"))) Filter ChooseFilterAvx2(const uint8_t* cur, const uint8_t* prev,
                                                        size_t n) {
  return ChooseFilterIn<Bpp>(cur, prev, n);
}
#endif

using FilterChooser = Filter (*)(const uint8_t*, const uint8_t*, size_t);

template <size_t Bpp>
FilterChooser PickChooser() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return ChooseFilterAvx2<Bpp>;
#endif
  return ChooseFilterPlain<Bpp>;
}

const FilterChooser kChooseRgb = PickChooser<3>();
const FilterChooser kChooseRgba = PickChooser<4>();

// A row as the file holds it: RGBA, or RGB when bpp is 3.
void ToFileRow(const uint8_t* row, int32_t width, PixelOrder order, size_t bpp, uint8_t* out) {
  if (order == PixelOrder::Rgba && bpp == 4) {
    std::memcpy(out, row, size_t(width) * 4);
    return;
  }
  const int r = order == PixelOrder::Rgba ? 0 : 1;
  for (int32_t x = 0; x < width; ++x, row += 4, out += bpp) {
    out[0] = row[r];
    out[1] = row[r + 1];
    out[2] = row[r + 2];
    if (bpp == 4) out[3] = row[order == PixelOrder::Rgba ? 3 : 0];
  }
}

struct Shared {
  const PngImageView& image;
  const PngWriteOptions& options;
  DeflatePlan plan;
  int32_t bandRows;
  int64_t bands;
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::mutex progressMutex;
  int64_t rowsDone = 0;
};

struct Band {
  std::vector<uint8_t> bytes;
  uLong adler = 1;
  uLong length = 0;  // uncompressed bytes
};

bool GrowAndDeflate(z_stream& z, std::vector<uint8_t>& out, int flush) {
  for (;;) {
    if (out.capacity() - out.size() < 4096) out.reserve(std::max<size_t>(out.capacity() * 2, 16384));
    const size_t at = out.size();
    const size_t room = out.capacity() - at;
    out.resize(out.capacity());
    z.next_out = out.data() + at;
    z.avail_out = uInt(room);
    const int r = deflate(&z, flush);
    out.resize(at + (room - z.avail_out));
    if (r == Z_STREAM_ERROR) return false;
    if (flush == Z_FINISH ? r == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return true;
  }
}

// A deflate state kept by each thread from band to band: a new one maps and clears some
// 256 KB of tables each time, a cost on the order of the band's own work. Reset, it
// deflates exactly as a new one.
// zlib's tables for every thread's deflater, from one mapping made once: each thread's
// own allocations, through the one heap the program keeps, waited on one another's
// mappings for milliseconds before the first bands started.
class DeflaterTables {
 public:
  // What deflateInit2 asks for at memLevel 9 (some 390 KB), with room to spare.
  static constexpr size_t kSlotBytes = size_t(448) << 10;

  // A slot of its own for the calling thread, or null when all are taken.
  static uint8_t* Take() {
    static DeflaterTables tables;
    const size_t i = tables.next_.fetch_add(1);
    return tables.block_ != nullptr && i < tables.slots_ ? tables.block_ + i * kSlotBytes : nullptr;
  }

 private:
  DeflaterTables() : slots_(size_t(hostsim::HardwareThreads()) + 1) {
    void* p = mmap(nullptr, slots_ * kSlotBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    block_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  size_t slots_;
  uint8_t* block_ = nullptr;
  std::atomic<size_t> next_{0};
};

class KeptDeflater {
 public:
  ~KeptDeflater() {
    if (live_) deflateEnd(&z_);
  }
  z_stream* For(const DeflatePlan& plan) {
    if (live_ && (plan.level != level_ || plan.strategy != strategy_)) {
      deflateEnd(&z_);
      live_ = false;
    }
    if (live_) {
      if (deflateReset(&z_) == Z_OK) return &z_;
      deflateEnd(&z_);
      live_ = false;
    }
    z_ = z_stream{};
    if (!tookSlot_) {
      slot_ = DeflaterTables::Take();
      tookSlot_ = true;
    }
    used_ = 0;
    z_.zalloc = Allocate;
    z_.zfree = Free;
    z_.opaque = this;
    if (deflateInit2(&z_, plan.level, Z_DEFLATED, -15, 9, plan.strategy) != Z_OK) return nullptr;
    live_ = true;
    level_ = plan.level;
    strategy_ = plan.strategy;
    return &z_;
  }

 private:
  static voidpf Allocate(voidpf opaque, uInt items, uInt size) {
    auto* self = static_cast<KeptDeflater*>(opaque);
    const size_t bytes = (size_t(items) * size + 63) / 64 * 64;
    if (self->slot_ != nullptr && bytes <= DeflaterTables::kSlotBytes - self->used_) {
      void* p = self->slot_ + self->used_;
      self->used_ += bytes;
      return p;
    }
    return std::calloc(items, size);
  }
  static void Free(voidpf opaque, voidpf p) {
    auto* self = static_cast<KeptDeflater*>(opaque);
    const auto* at = static_cast<const uint8_t*>(p);
    if (self->slot_ == nullptr || at < self->slot_ || at >= self->slot_ + DeflaterTables::kSlotBytes) std::free(p);
  }

  z_stream z_{};
  bool live_ = false;
  int level_ = 0, strategy_ = 0;
  bool tookSlot_ = false;
  uint8_t* slot_ = nullptr;  // never given back: the block lives as long as the process
  size_t used_ = 0;
};

z_stream* KeptStream(const DeflatePlan& plan) {
  thread_local KeptDeflater kept;
  return kept.For(plan);
}

// igzip's state, kept by each thread as zlib's is: some 270 KB with its level's buffer.
class KeptIgzip {
 public:
  isal_zstream* For(const DeflatePlan& plan) {
    const size_t need = LevelBuffer(plan.level);
    if (state_ == nullptr) state_ = std::make_unique<isal_zstream>();
    if (buffer_.size() != need) buffer_.assign(need, 0);
    isal_deflate_init(state_.get());
    state_->level = uint32_t(plan.level);
    state_->level_buf = buffer_.empty() ? nullptr : buffer_.data();
    state_->level_buf_size = uint32_t(buffer_.size());
    state_->gzip_flag = IGZIP_DEFLATE;  // raw: the header and the checksum are ours
    return state_.get();
  }

 private:
  static size_t LevelBuffer(int level) {
    switch (level) {
      case 0: return ISAL_DEF_LVL0_DEFAULT;
      case 1: return ISAL_DEF_LVL1_DEFAULT;
      case 2: return ISAL_DEF_LVL2_DEFAULT;
      default: return ISAL_DEF_LVL3_DEFAULT;
    }
  }
  std::unique_ptr<isal_zstream> state_;
  std::vector<uint8_t> buffer_;
};

isal_zstream* KeptIgzipStream(const DeflatePlan& plan) {
  thread_local KeptIgzip kept;
  return kept.For(plan);
}

// igzip's level-1 code (ISA-L 2.30, in its SSE, AVX2 and AVX-512 forms) hashes, for the
// third byte of a stream that starts without history, a register that still holds the
// stream's address (its bits 16 to 47) in place of the input: the hash table gets an entry
// in a bucket that depends on where the stream lies, and where the data uses that bucket
// the matches, and so the bytes, differ. With history that path is never taken, so no band
// starts without: its first byte goes out as a stored block of its own (the band starts on
// a byte boundary), and igzip takes that byte as its dictionary, as the decoder has it.
bool IgzipStartWithHistory(isal_zstream& z, uint8_t* first, std::vector<uint8_t>& out) {
  const uint8_t stored[6] = {0x00, 0x01, 0x00, 0xFE, 0xFF, *first};  // not final, stored, LEN 1, NLEN
  out.insert(out.end(), stored, stored + sizeof stored);
  return isal_deflate_set_dict(&z, first, 1) == COMP_OK;
}

// Deflates what z holds in, into out (grown as needed); the band's end flushed (a sync
// flush, or the stream's end when last).
bool IgzipDeflate(isal_zstream& z, std::vector<uint8_t>& out, bool end, bool last) {
  z.flush = end && !last ? SYNC_FLUSH : NO_FLUSH;
  z.end_of_stream = end && last ? 1 : 0;
  for (;;) {
    if (out.capacity() - out.size() < 4096) out.reserve(std::max<size_t>(out.capacity() * 2, 16384));
    const size_t at = out.size();
    const size_t room = out.capacity() - at;
    out.resize(out.capacity());
    z.next_out = out.data() + at;
    z.avail_out = uint32_t(std::min<size_t>(room, UINT32_MAX));
    const uint32_t given = z.avail_out;
    const int r = isal_deflate(&z);
    out.resize(at + (given - z.avail_out));
    if (r != COMP_OK) return false;
    if (z.end_of_stream ? z.internal_state.state == ZSTATE_END : (z.avail_in == 0 && z.avail_out != 0)) return true;
  }
}

void DeflateBand(Shared& s, int64_t index, Band* band) {
  const PngImageView& im = s.image;
  const int32_t y0 = int32_t(index * s.bandRows);
  const int32_t y1 = std::min(im.height, y0 + s.bandRows);
  const size_t bpp = s.options.opaque ? 3 : 4;
  const size_t n = size_t(im.width) * bpp;
  std::vector<uint8_t> lines(2 * n, 0), filtered(n + 1);
  uint8_t* prev = lines.data();
  uint8_t* cur = lines.data() + n;
  if (y0 > 0) ToFileRow(im.base + size_t(y0 - 1) * im.stride, im.width, im.order, bpp, prev);

  const bool igzip = s.plan.engine == DeflatePlan::Engine::Igzip;
  z_stream* stream = igzip ? nullptr : KeptStream(s.plan);
  isal_zstream* fast = igzip ? KeptIgzipStream(s.plan) : nullptr;
  if (stream == nullptr && fast == nullptr) {
    s.failed.store(true);
    return;
  }
  const bool last = index + 1 == s.bands;
  // A shadow's band deflates to a few kilobytes: room for that, grown as needed, keeps
  // the buffers on the heap rather than mapped and unmapped by every band.
  band->bytes.reserve(16384);
  bool ok = true;
  for (int32_t y = y0; y < y1 && ok; ++y) {
    if (s.stop.load(std::memory_order_relaxed) || s.failed.load(std::memory_order_relaxed)) {
      ok = false;
      break;
    }
    ToFileRow(im.base + size_t(y) * im.stride, im.width, im.order, bpp, cur);
    uint8_t* best = filtered.data();
    Filter filter = kUp;
    if (s.plan.adaptive) {
      // A row like the one above (a shadow's clear margins) costs nothing under Up, and
      // None wins the tie only for a row of zeros: the choice without the five sums.
      if (y > 0 && std::memcmp(cur, prev, n) == 0)
        filter = cur[0] == 0 && std::memcmp(cur, cur + 1, n - 1) == 0 ? kNone : kUp;
      else
        filter = bpp == 4 ? kChooseRgba(cur, prev, n) : kChooseRgb(cur, prev, n);
    }
    if (bpp == 4)
      FilterRow<4>(filter, cur, prev, n, best);
    else
      FilterRow<3>(filter, cur, prev, n, best);
    band->adler = libdeflate_adler32(uint32_t(band->adler), best, n + 1);
    band->length += uLong(n + 1);
    if (fast != nullptr) {
      const size_t skip = y == y0 ? 1 : 0;
      ok = skip == 0 || IgzipStartWithHistory(*fast, best, band->bytes);
      fast->next_in = best + skip;
      fast->avail_in = uint32_t(n + 1 - skip);
      ok = ok && IgzipDeflate(*fast, band->bytes, y + 1 == y1, last);
    } else {
      stream->next_in = best;
      stream->avail_in = uInt(n + 1);
      ok = GrowAndDeflate(*stream, band->bytes, Z_NO_FLUSH);
    }
    std::swap(prev, cur);
    if (ok && s.options.progress) {
      std::lock_guard<std::mutex> lock(s.progressMutex);
      if (!s.options.progress(++s.rowsDone, im.height)) s.stop.store(true);
    }
  }
  if (ok && fast == nullptr) ok = GrowAndDeflate(*stream, band->bytes, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (!ok && !s.stop.load()) s.failed.store(true);
}

}  // namespace

DeflatePlan PlanFor(Compression compression) {
  switch (compression) {
    case Compression::Fast:
      // igzip at level 1: about five times as fast as zlib at level 1 on one thread, and a
      // little smaller.
      return {1, 0, false, DeflatePlan::Engine::Igzip};
    case Compression::Small:
      return {9, Z_DEFAULT_STRATEGY, true};
    case Compression::Default:
      break;
  }
  // Per-row filters keep a shadow's file as small as a single-stream encoder's; Up alone
  // costs about a fifth more.
  return {6, Z_DEFAULT_STRATEGY, true};
}

bool DeflateRows(const PngImageView& image, const PngWriteOptions& options,
                 std::vector<std::vector<uint8_t>>* pieces, std::string* cause) {
  return DeflateRows(image, options, PlanFor(options.compression), pieces, cause);
}

bool DeflateRows(const PngImageView& image, const PngWriteOptions& options, const DeflatePlan& plan,
                 std::vector<std::vector<uint8_t>>* pieces, std::string* cause) {
  const size_t rowBytes = size_t(image.width) * (options.opaque ? 3 : 4) + 1;
  int32_t bandRows = options.bandRows;
  if (bandRows <= 0) bandRows = int32_t(std::max<size_t>(1, (kBandBytes + rowBytes - 1) / rowBytes));
  Shared s{image, options, plan, bandRows,
           (int64_t(image.height) + bandRows - 1) / bandRows, {}, {}, {}, 0};
  std::vector<Band> bands(size_t(s.bands));
  hostsim::RunPieces(s.bands, std::max(1, options.threads),
                     [&](int64_t i) { DeflateBand(s, i, &bands[size_t(i)]); });
  if (s.stop.load()) {
    *cause = "interrupted";
    return false;
  }
  if (s.failed.load()) {
    *cause = "cannot compress the image";
    return false;
  }
  // zlib header: deflate with a 32 KB window, the level hint, and its check bits.
  const int hint = s.plan.level <= 1 ? 0 : s.plan.level <= 5 ? 1 : s.plan.level == 6 ? 2 : 3;
  const unsigned cmf = 0x78, flg0 = unsigned(hint) << 6;
  const uint8_t header[2] = {uint8_t(cmf), uint8_t(flg0 + (31 - (cmf * 256 + flg0) % 31) % 31)};
  uLong adler = 1;
  pieces->clear();
  for (size_t i = 0; i < bands.size(); ++i) {
    adler = i == 0 ? bands[i].adler : adler32_combine(adler, bands[i].adler, z_off_t(bands[i].length));
    pieces->push_back(std::move(bands[i].bytes));
  }
  pieces->front().insert(pieces->front().begin(), header, header + 2);
  const uint8_t check[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
  pieces->back().insert(pieces->back().end(), check, check + 4);
  return true;
}

}  // namespace shadowfx
