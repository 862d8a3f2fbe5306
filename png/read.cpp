// libpng reports errors by longjmp, so every libpng call runs inside the plain C-style
// functions below, which own no C++ objects; the reader owns the buffers and the clean-up.
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "png/png.h"
#include "png/quick_read.h"

namespace shadowfx {

struct PngReader::State {
  // One of three sources: a file the reader opened, the caller's stream, or memory.
  std::FILE* file = nullptr;
  bool ownsFile = false;
  // A pipe, FIFO or terminal is read through its descriptor, waiting for bytes a little at
  // a time so that a stop is seen while none come.
  int waitFd = -1;
  const std::function<bool()>* stop = nullptr;
  int stopped = 0;
  const uint8_t* memory = nullptr;
  size_t memorySize = 0;
  size_t memoryAt = 0;
  // Bytes of a pipe read ahead to learn that it holds enough for its pixels; served first.
  std::vector<uint8_t> ahead;
  size_t aheadAt = 0;

  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[160] = {};
  int ioErrno = 0;  // errno of a failed read
  int truncated = 0;
  bool opened = false;
  bool pixelsRead = false;
  PngHeader header;

  // Rows and their progress, for the row loop. With bandRows, row y goes to row
  // y % bandRows, and each band filled is handed to bandSink.
  png_bytep base = nullptr;
  size_t stride = 0;
  const RowProgress* progress = nullptr;
  int passes = 1;
  int32_t bandRows = 0;
  const PngReader::BandSink* bandSink = nullptr;

  ~State() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (ownsFile && file != nullptr) std::fclose(file);
  }

  // Copies up to n bytes; fewer only at the end of the source, on a read error or a stop.
  size_t Read(void* to, size_t n) {
    if (aheadAt < ahead.size()) {
      const size_t got = std::min(n, ahead.size() - aheadAt);
      std::memcpy(to, ahead.data() + aheadAt, got);
      aheadAt += got;
      return got + (got < n ? Read(static_cast<uint8_t*>(to) + got, n - got) : 0);
    }
    return ReadSource(to, n);
  }

  // The same from the source itself, past what was read ahead.
  size_t ReadSource(void* to, size_t n) {
    if (waitFd >= 0) return ReadWaiting(static_cast<uint8_t*>(to), n);
    if (file != nullptr) {
      const size_t got = std::fread(to, 1, n, file);
      if (got < n && std::ferror(file)) ioErrno = errno != 0 ? errno : EIO;
      return got;
    }
    const size_t got = std::min(n, memorySize - memoryAt);
    if (got > 0) std::memcpy(to, memory + memoryAt, got);
    memoryAt += got;
    return got;
  }

  size_t ReadWaiting(uint8_t* to, size_t n) {
    // Often enough to stop promptly, seldom enough to cost nothing while bytes flow.
    constexpr int kWaitMs = 50;
    size_t got = 0;
    while (got < n) {
      if (stop != nullptr && *stop && (*stop)()) {
        stopped = 1;
        return got;
      }
      pollfd p{waitFd, POLLIN, 0};
      const int ready = poll(&p, 1, kWaitMs);
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      if (ready < 0) {
        ioErrno = errno;
        return got;
      }
      const ssize_t r = read(waitFd, to + got, n - got);
      if (r > 0) {
        got += size_t(r);
      } else if (r == 0) {
        return got;
      } else if (errno != EINTR && errno != EAGAIN) {
        ioErrno = errno;
        return got;
      }
    }
    return got;
  }

  // A regular file the reader opened, not much larger than its pixels.
  bool HoldsWhole(struct stat* st) const {
    if (!ownsFile || fstat(fileno(file), st) != 0 || !S_ISREG(st->st_mode)) return false;
    const uint64_t pixels = uint64_t(header.width) * uint64_t(header.height) * 4 + uint64_t(header.height);
    return uint64_t(st->st_size) <= pixels + (uint64_t(1) << 24);
  }

  // The whole source in memory for the quick reader: the memory form as it is, a regular
  // file the reader opened read whole, unless it is much larger than its pixels (then
  // libpng streams it). False where neither applies.
  bool Whole(std::vector<uint8_t>* buffer, const uint8_t** bytes, size_t* size) const {
    if (memory != nullptr) {
      *bytes = memory;
      *size = memorySize;
      return true;
    }
    struct stat st {};
    if (!HoldsWhole(&st)) return false;
    try {
      buffer->resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
      return false;
    }
    // pread leaves the stream where libpng left it, for the fallback.
    size_t at = 0;
    while (at < buffer->size()) {
      const ssize_t got = pread(fileno(file), buffer->data() + at, buffer->size() - at, off_t(at));
      if (got <= 0) return false;
      at += size_t(got);
    }
    *bytes = buffer->data();
    *size = buffer->size();
    return true;
  }
};

namespace {

using State = PngReader::State;

// The kept chunks (header, palette, transparency, offset) are far smaller.
constexpr png_alloc_size_t kMostChunkBytes = 64 * 1024;
constexpr png_uint_32 kMostCachedChunks = 16;

void OnError(png_structp png, png_const_charp message) {
  auto* s = static_cast<State*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are about chunks the renderer does not use (profiles, text).
void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep data, size_t length) {
  auto* s = static_cast<State*>(png_get_io_ptr(png));
  if (s->Read(data, length) == length) return;
  if (s->stopped) png_error(png, "interrupted");
  if (s->ioErrno != 0) png_error(png, "read error");
  s->truncated = 1;
  png_error(png, "file is truncated");
}

// The chunks before the pixels.
int ReadInfo(State* s) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_set_read_fn(s->png, s, ReadData);
  png_set_sig_bytes(s->png, 8);
  // Our own limit gives the clearer message; libpng's default one would fire first.
  png_set_user_limits(s->png, 0x7fffffff, 0x7fffffff);
  // libpng allocates a text or metadata chunk's declared length before reading it, so
  // every chunk the pixels do not need is skipped as it streams past instead, and what
  // libpng may still hold for a chunk is capped.
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  static const png_byte kOffset[] = {'o', 'F', 'F', 's', '\0'};
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_AS_DEFAULT, kOffset, 1);
  png_set_chunk_malloc_max(s->png, kMostChunkBytes);
  png_set_chunk_cache_max(s->png, kMostCachedChunks);
  png_read_info(s->png, s->info);
  PngHeader& h = s->header;
  const png_uint_32 width = png_get_image_width(s->png, s->info);
  const png_uint_32 height = png_get_image_height(s->png, s->info);
  // libpng refuses sides past 2^31 - 1, so these fit.
  h.width = int32_t(width);
  h.height = int32_t(height);
  h.bitDepth = png_get_bit_depth(s->png, s->info);
  h.colorType = png_get_color_type(s->png, s->info);
  h.interlaced = png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE;
  png_int_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_oFFs(s->png, s->info, &x, &y, &unit) && unit == PNG_OFFSET_PIXEL) {
    h.hasOffset = true;
    h.offsetX = x;
    h.offsetY = y;
  }
  return 1;
}

// The conversion to 8-bit, four channels, alpha where `order` puts it.
int SetUpConversion(State* s, int argb) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  const int colorType = s->header.colorType;
  const int hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  png_set_expand(s->png);
  if (s->header.bitDepth == 16) png_set_scale_16(s->png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(s->png);
  if (!hasAlpha) png_set_add_alpha(s->png, 0xFF, argb ? PNG_FILLER_BEFORE : PNG_FILLER_AFTER);
  else if (argb) png_set_swap_alpha(s->png);
  s->passes = png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  if (png_get_rowbytes(s->png, s->info) != size_t(s->header.width) * 4)
    png_error(s->png, "unsupported pixel layout");
  return 1;
}

int CallProgress(State* s, int64_t done, int64_t total) {
  return (*s->progress)(done, total) ? 1 : 0;
}

// The band that ends at row y (inclusive), from the band's rows.
int CallBandSink(State* s, int64_t y) {
  const int32_t first = int32_t(y - y % s->bandRows);
  const ConstRgbaRows band{s->base, s->stride, s->header.width, int32_t(y) + 1 - first};
  return (*s->bandSink)(band, first) ? 1 : 0;
}

// Progress counts rows, or for an interlaced file the pixels of its passes' rows, so that
// its seven passes of very different sizes advance it at an even pace.
int ReadRows(State* s) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  const int passes = s->passes;
  const int64_t height = s->header.height;
  const png_uint_32 w = png_uint_32(s->header.width), h = png_uint_32(height);
  int64_t total = height, done = 0;
  if (passes > 1) {
    total = 0;
    for (int pass = 0; pass < passes; ++pass) total += int64_t(PNG_PASS_COLS(w, pass)) * PNG_PASS_ROWS(h, pass);
  }
  const bool banded = s->bandRows > 0 && passes == 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (int64_t y = 0; y < height; ++y) {
      png_read_row(s->png, s->base + size_t(banded ? y % s->bandRows : y) * s->stride, nullptr);
      if (passes == 1) done = y + 1;
      else if (PNG_ROW_IN_INTERLACE_PASS(png_uint_32(y), pass)) done += PNG_PASS_COLS(w, pass);
      if ((s->progress != nullptr && !CallProgress(s, done, total)) ||
          (banded && ((y + 1) % s->bandRows == 0 || y + 1 == height) && !CallBandSink(s, y))) {
        s->stopped = 1;
        return 0;
      }
    }
  }
  png_read_end(s->png, nullptr);
  return 1;
}

// The filtered bytes the pixel data inflates to: every row of every pass starts with a
// filter byte.
uint64_t FilteredBytes(const PngHeader& h) {
  const int channels = h.colorType == 2 ? 3 : h.colorType == 4 ? 2 : h.colorType == 6 ? 4 : 1;
  const uint64_t bits = uint64_t(channels) * uint64_t(h.bitDepth);
  const png_uint_32 width = png_uint_32(h.width), height = png_uint_32(h.height);
  auto rows = [&](uint64_t cols, uint64_t count) { return cols == 0 ? 0 : count * (1 + (cols * bits + 7) / 8); };
  if (!h.interlaced) return rows(width, height);
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) total += rows(PNG_PASS_COLS(width, pass), PNG_PASS_ROWS(height, pass));
  return total;
}

// The bytes left in the source after the header, when they can be known.
bool BytesLeft(const State& s, uint64_t* left) {
  if (s.file == nullptr) {
    *left = s.memorySize - s.memoryAt;
    return true;
  }
  struct stat st {};
  if (fstat(fileno(s.file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const long at = std::ftell(s.file);
  if (at < 0 || st.st_size < at) return false;
  *left = uint64_t(st.st_size) - uint64_t(at);
  return true;
}

// Deflate inflates one byte to at most 1032; the slack covers zlib's and the chunks' framing.
constexpr uint64_t kMostInflation = 1032;
constexpr uint64_t kInflationSlack = 4096;

// Whether the source holds enough bytes for the pixels declared; *left is what it holds
// (for a pipe: what it held before it ended). A pipe is read ahead only as far as the
// answer needs, a thousandth of the pixels' bytes.
bool HoldsEnough(State& s, uint64_t filtered, uint64_t* left) {
  if (filtered <= kInflationSlack) return true;
  const uint64_t least = (filtered - kInflationSlack + kMostInflation - 1) / kMostInflation;
  if (BytesLeft(s, left)) return *left >= least;
  if (s.file == nullptr) return true;
  // Pipes hold no more than this between reads in any case.
  constexpr size_t kStep = size_t(1) << 16;
  while (s.ahead.size() < least) {
    const size_t at = s.ahead.size();
    const size_t step = size_t(std::min<uint64_t>(kStep, least - at));
    s.ahead.resize(at + step);
    const size_t got = s.ReadSource(s.ahead.data() + at, step);
    s.ahead.resize(at + got);
    if (got < step) break;
  }
  *left = s.ahead.size();
  return *left >= least || s.ioErrno != 0;
}

std::string ReadCause(const State& s) {
  if (s.stopped) return "interrupted";
  if (s.ioErrno != 0) return std::string("cannot read: ") + std::strerror(s.ioErrno);
  if (s.truncated) return "truncated PNG file";
  return std::string("corrupt PNG file (") + s.message + ")";
}

}  // namespace

PngReader::PngReader() : state_(std::make_unique<State>()) {}
PngReader::~PngReader() = default;

const PngHeader& PngReader::header() const { return state_->header; }

bool PngReader::TakesQuickWay() const {
  const State& s = *state_;
  struct stat st {};
  return s.opened && QuickReadable(s.header, png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0) &&
         (s.memory != nullptr || s.HoldsWhole(&st));
}

bool PngReader::Open(const std::string& path, std::string* cause, int32_t maxSide) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  // Without O_NONBLOCK a FIFO's open waits for a writer, where no stop is seen.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *cause = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  s.file = fdopen(fd, "rb");
  if (s.file == nullptr) {
    *cause = std::string("cannot open: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  s.ownsFile = true;
  return Start(cause, maxSide);
}

bool PngReader::Open(std::FILE* stream, std::string* cause, int32_t maxSide) {
  state_ = std::make_unique<State>();
  state_->file = stream;
  return Start(cause, maxSide);
}

bool PngReader::OpenMemory(const void* data, size_t size, std::string* cause, int32_t maxSide) {
  state_ = std::make_unique<State>();
  state_->memory = static_cast<const uint8_t*>(data);
  state_->memorySize = size;
  return Start(cause, maxSide);
}

bool PngReader::Start(std::string* cause, int32_t maxSide) {
  State& s = *state_;
  s.stop = &stop_;
  struct stat st {};
  if (s.file != nullptr && fileno(s.file) >= 0 && fstat(fileno(s.file), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *cause = "is a directory";
      return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) s.waitFd = fileno(s.file);
  }
  png_byte signature[8];
  const size_t got = s.Read(signature, sizeof signature);
  if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    *cause = s.stopped ? std::string("interrupted")
             : s.ioErrno != 0 ? std::string("cannot read: ") + std::strerror(s.ioErrno)
                              : std::string("not a PNG file");
    return false;
  }
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) {
    *cause = "out of memory";
    return false;
  }
  if (!ReadInfo(&s)) {
    *cause = ReadCause(s);
    return false;
  }
  const PngHeader& h = s.header;
  if (h.width > maxSide || h.height > maxSide) {
    *cause = "image is " + std::to_string(h.width) + "x" + std::to_string(h.height) +
             " pixels, larger than " + std::to_string(maxSide) + " on a side";
    return false;
  }
  uint64_t left = 0;
  const bool enough = HoldsEnough(s, FilteredBytes(h), &left);
  if (s.stopped) {
    *cause = "interrupted";
    return false;
  }
  if (!enough) {
    *cause = "truncated PNG file (" + std::to_string(h.width) + "x" + std::to_string(h.height) +
             " pixels declared, more than its remaining " + std::to_string(left) +
             " bytes can hold)";
    return false;
  }
  s.opened = true;
  return true;
}

bool PngReader::ReadPixels(uint8_t* base, size_t stride, PixelOrder order, std::string* cause,
                           const RowProgress& progress, int threads) {
  State& s = *state_;
  if (!s.opened || s.pixelsRead) {
    *cause = "no PNG header read";
    return false;
  }
  s.pixelsRead = true;
  if (stride < size_t(s.header.width) * 4) {
    *cause = "rows too short for the image";
    return false;
  }
  // Plain files go the quick way; whatever it declines, libpng reads (and judges).
  std::vector<uint8_t> whole;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  if (QuickReadable(s.header, png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0) &&
      s.Whole(&whole, &bytes, &size)) {
    switch (QuickReadPng(bytes, size, s.header, base, stride, order, progress, threads)) {
      case QuickRead::Done:
        return true;
      case QuickRead::Stopped:
        *cause = "interrupted";
        return false;
      case QuickRead::Declined:
        break;
    }
  }
  if (!SetUpConversion(&s, order == PixelOrder::Argb ? 1 : 0)) {
    *cause = ReadCause(s);
    return false;
  }
  s.base = base;
  s.stride = stride;
  s.progress = progress ? &progress : nullptr;
  if (!ReadRows(&s)) {
    *cause = ReadCause(s);
    return false;
  }
  return true;
}

bool PngReader::ReadBands(int32_t bandRows, const BandSink& sink, std::string* cause, const RowProgress& progress) {
  State& s = *state_;
  if (!s.opened || s.pixelsRead) {
    *cause = "no PNG header read";
    return false;
  }
  s.pixelsRead = true;
  const PngHeader& h = s.header;
  // Each pass of an interlaced file covers every row: it is decoded whole.
  const int32_t rows = h.interlaced ? h.height : std::max(1, std::min(bandRows, h.height));
  std::vector<uint8_t> band;
  try {
    band.resize(size_t(rows) * size_t(h.width) * 4);
  } catch (const std::bad_alloc&) {
    *cause = "out of memory";
    return false;
  }
  if (!SetUpConversion(&s, 0)) {
    *cause = ReadCause(s);
    return false;
  }
  s.base = band.data();
  s.stride = size_t(h.width) * 4;
  s.progress = progress ? &progress : nullptr;
  s.bandRows = rows;
  s.bandSink = &sink;
  if (!ReadRows(&s)) {
    *cause = ReadCause(s);
    return false;
  }
  if (!h.interlaced) return true;
  for (int32_t first = 0; first < h.height; first += std::max(1, bandRows)) {
    const int32_t count = std::min(std::max(1, bandRows), h.height - first);
    if (!sink(ConstRgbaRows{band.data() + size_t(first) * s.stride, s.stride, h.width, count}, first)) {
      *cause = "interrupted";
      return false;
    }
  }
  return true;
}

bool PngReader::ReadImage(RgbaImage* image, std::string* cause, const RowProgress& progress) {
  const PngHeader& h = state_->header;
  RgbaImage result;
  result.width = h.width;
  result.height = h.height;
  result.hasOffset = h.hasOffset;
  result.offsetX = h.offsetX;
  result.offsetY = h.offsetY;
  try {
    result.pixels.resize(size_t(h.width) * size_t(h.height) * 4);
  } catch (const std::bad_alloc&) {
    *cause = "out of memory";
    return false;
  }
  if (!ReadPixels(result.pixels.data(), size_t(h.width) * 4, PixelOrder::Rgba, cause, progress))
    return false;
  *image = std::move(result);
  return true;
}

bool ReadPng(const std::string& path, RgbaImage* image, std::string* cause, int32_t maxSide) {
  PngReader reader;
  return reader.Open(path, cause, maxSide) && reader.ReadImage(image, cause);
}

}  // namespace shadowfx
