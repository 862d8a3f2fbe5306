// libpng reports errors by longjmp, so every libpng call runs inside the two plain C-style
// functions per direction below, which own no C++ objects; their callers own the buffers and
// the clean-up.
#include "cli/png_io.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace shadowfx {
namespace {

struct PngState {
  std::FILE* file;
  png_structp png;
  png_infop info;
  char message[160];
  int ioErrno;  // errno of a failed read or write
  int truncated;
  const RowProgress* progress;
  int64_t rowsBefore[8];  // rows of the passes before each pass
  int64_t rows;
};

void ReportRow(png_structp png, png_uint_32 row, int pass) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (s->progress == nullptr || !*s->progress || pass < 0 || pass > 7) return;
  (*s->progress)(s->rowsBefore[pass] + int64_t(row), s->rows);
}

// Rows each pass holds, so that an interlaced file reports one rising count.
void CountRows(PngState* s, png_uint_32 width, png_uint_32 height, bool interlaced) {
  s->rows = 0;
  for (int pass = 0; pass < 7; ++pass) {
    s->rowsBefore[pass] = s->rows;
    if (!interlaced) {
      if (pass == 0) s->rows = height;
      continue;
    }
    if (PNG_PASS_COLS(width, pass) > 0) s->rows += PNG_PASS_ROWS(height, pass);
  }
  s->rowsBefore[7] = s->rows;
}

void OnError(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are about chunks the renderer does not use (profiles, text).
void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep data, size_t length) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, s->file) == length) return;
  if (std::ferror(s->file)) {
    s->ioErrno = errno;
    png_error(png, "read error");
  }
  s->truncated = 1;
  png_error(png, "file is truncated");
}

void WriteData(png_structp png, png_bytep data, size_t length) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, s->file) == length) return;
  s->ioErrno = errno;
  png_error(png, "write error");
}

void FlushData(png_structp) {}

struct Header {
  png_uint_32 width;
  png_uint_32 height;
  uint64_t rawBytes;  // the filtered rows the compressed data must hold
  int hasOffset;
  png_int_32 offsetX;
  png_int_32 offsetY;
};

// Reads the chunks before the pixels and sets up the conversion to 8-bit RGBA.
int ReadHeader(PngState* s, Header* h) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_set_read_fn(s->png, s, ReadData);
  png_set_sig_bytes(s->png, 8);
  // Our own limit gives the clearer message; libpng's default one would fire first.
  png_set_user_limits(s->png, 0x7fffffff, 0x7fffffff);
  png_read_info(s->png, s->info);
  h->width = png_get_image_width(s->png, s->info);
  h->height = png_get_image_height(s->png, s->info);
  const bool interlaced = png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE;
  // Every pass's rows carry a filter byte; without interlace that is one pass.
  const uint64_t rowBytes = png_get_rowbytes(s->png, s->info);
  h->rawBytes = interlaced ? rowBytes * h->height / 2 : (rowBytes + 1) * h->height;
  CountRows(s, h->width, h->height, interlaced);
  png_int_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_oFFs(s->png, s->info, &x, &y, &unit) && unit == PNG_OFFSET_PIXEL) {
    h->hasOffset = 1;
    h->offsetX = x;
    h->offsetY = y;
  }
  const int colorType = png_get_color_type(s->png, s->info);
  const int depth = png_get_bit_depth(s->png, s->info);
  const int hasTrns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  png_set_expand(s->png);
  if (depth == 16) png_set_scale_16(s->png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(s->png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !hasTrns)
    png_set_add_alpha(s->png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  if (png_get_rowbytes(s->png, s->info) != size_t(h->width) * 4)
    png_error(s->png, "unsupported pixel layout");
  return 1;
}

int ReadRows(PngState* s, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_set_read_status_fn(s->png, ReportRow);
  png_read_image(s->png, rows);
  png_read_end(s->png, nullptr);
  return 1;
}

int WriteAll(PngState* s, png_uint_32 width, png_uint_32 height, const Header* offset,
             int opaque, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_set_write_fn(s->png, s, WriteData, FlushData);
  png_set_IHDR(s->png, s->info, width, height, 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (offset->hasOffset)
    png_set_oFFs(s->png, s->info, offset->offsetX, offset->offsetY, PNG_OFFSET_PIXEL);
  png_write_info(s->png, s->info);
  // The rows stay RGBA in memory; libpng drops the fourth byte of each pixel.
  if (opaque) png_set_filler(s->png, 0, PNG_FILLER_AFTER);
  png_set_write_status_fn(s->png, ReportRow);
  png_write_image(s->png, rows);
  png_write_end(s->png, nullptr);
  return 1;
}

std::string ReadCause(const PngState& s) {
  if (s.ioErrno != 0) return std::string("cannot read: ") + std::strerror(s.ioErrno);
  if (s.truncated) return "truncated PNG file";
  return std::string("corrupt PNG file (") + s.message + ")";
}

std::string WriteCause(const PngState& s) {
  if (s.ioErrno != 0) return std::string("cannot write: ") + std::strerror(s.ioErrno);
  return std::string("cannot write PNG (") + s.message + ")";
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool ReadPng(const std::string& path, RgbaImage* image, std::string* cause, int32_t maxSide) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *cause = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  PngReadOptions options;
  options.maxSide = maxSide;
  return ReadPng(file.get(), image, cause, options);
}

bool ReadPng(std::FILE* file, RgbaImage* image, std::string* cause, const PngReadOptions& options) {
  struct stat st {};
  const bool statted = fstat(fileno(file), &st) == 0;
  if (statted && S_ISDIR(st.st_mode)) {
    *cause = "is a directory";
    return false;
  }
  // Deflate gives at most 1032 bytes for one; the slack covers zlib's own bytes.
  const long start = statted && S_ISREG(st.st_mode) ? std::ftell(file) : -1;
  const uint64_t mostRawBytes =
      start >= 0 && st.st_size >= start ? (uint64_t(st.st_size) - uint64_t(start)) * 1040 + 4096 : UINT64_MAX;
  png_byte signature[8];
  const size_t got = std::fread(signature, 1, sizeof signature, file);
  if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    *cause = std::ferror(file) ? std::string("cannot read: ") + std::strerror(errno)
                               : std::string("not a PNG file");
    return false;
  }

  PngState s{};
  s.file = file;
  s.progress = &options.progress;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  struct Destroy {
    PngState& s;
    ~Destroy() { png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr); }
  } destroy{s};
  if (s.info == nullptr) {
    *cause = "out of memory";
    return false;
  }

  Header h{};
  if (!ReadHeader(&s, &h)) {
    *cause = ReadCause(s);
    return false;
  }
  const int32_t maxSide = options.maxSide;
  if (h.width > png_uint_32(maxSide) || h.height > png_uint_32(maxSide)) {
    *cause = "image is " + std::to_string(h.width) + "x" + std::to_string(h.height) +
             " pixels, larger than " + std::to_string(maxSide) + " on a side";
    return false;
  }
  if (h.rawBytes > mostRawBytes) {
    *cause = "truncated PNG file (" + std::to_string(h.width) + "x" + std::to_string(h.height) +
             " pixels declared, more than its " + std::to_string(st.st_size) + " bytes can hold)";
    return false;
  }
  if (options.admit && !options.admit(PngHeader{int32_t(h.width), int32_t(h.height)}, cause))
    return false;

  RgbaImage result;
  result.width = int32_t(h.width);
  result.height = int32_t(h.height);
  result.hasOffset = h.hasOffset != 0;
  result.offsetX = h.offsetX;
  result.offsetY = h.offsetY;
  std::vector<png_bytep> rows;
  try {
    result.pixels.resize(size_t(h.width) * h.height * 4);
    rows.resize(h.height);
  } catch (const std::bad_alloc&) {
    *cause = "out of memory";
    return false;
  }
  for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = result.Row(int32_t(y));
  if (!ReadRows(&s, rows.data())) {
    *cause = ReadCause(s);
    return false;
  }
  *image = std::move(result);
  return true;
}

bool WritePng(std::FILE* file, const RgbaImage& image, std::string* cause,
              const PngWriteOptions& options) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != size_t(image.width) * size_t(image.height) * 4) {
    *cause = "cannot write an empty image";
    return false;
  }
  PngState s{};
  s.file = file;
  s.progress = &options.progress;
  CountRows(&s, png_uint_32(image.width), png_uint_32(image.height), false);
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  struct Destroy {
    PngState& s;
    ~Destroy() { png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr); }
  } destroy{s};
  if (s.info == nullptr) {
    *cause = "out of memory";
    return false;
  }
  std::vector<png_bytep> rows(size_t(image.height));
  for (int32_t y = 0; y < image.height; ++y)
    rows[size_t(y)] = const_cast<png_bytep>(image.Row(y));
  Header offset{};
  offset.hasOffset = image.hasOffset ? 1 : 0;
  offset.offsetX = image.offsetX;
  offset.offsetY = image.offsetY;
  if (!WriteAll(&s, png_uint_32(image.width), png_uint_32(image.height), &offset,
                options.opaque ? 1 : 0, rows.data())) {
    *cause = WriteCause(s);
    return false;
  }
  return true;
}

}  // namespace shadowfx
