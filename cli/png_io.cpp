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
};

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
  png_read_image(s->png, rows);
  png_read_end(s->png, nullptr);
  return 1;
}

int WriteAll(PngState* s, png_uint_32 width, png_uint_32 height, const Header* offset,
             png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png))) return 0;
  png_set_write_fn(s->png, s, WriteData, FlushData);
  png_set_IHDR(s->png, s->info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (offset->hasOffset)
    png_set_oFFs(s->png, s->info, offset->offsetX, offset->offsetY, PNG_OFFSET_PIXEL);
  png_write_info(s->png, s->info);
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
  struct stat st {};
  if (fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    *cause = "is a directory";
    return false;
  }
  png_byte signature[8];
  const size_t got = std::fread(signature, 1, sizeof signature, file.get());
  if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    *cause = std::ferror(file.get()) ? std::string("cannot read: ") + std::strerror(errno)
                                     : std::string("not a PNG file");
    return false;
  }

  PngState s{};
  s.file = file.get();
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
  if (h.width > png_uint_32(maxSide) || h.height > png_uint_32(maxSide)) {
    *cause = "image is " + std::to_string(h.width) + "x" + std::to_string(h.height) +
             " pixels, larger than " + std::to_string(maxSide) + " on a side";
    return false;
  }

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

bool WritePng(std::FILE* file, const RgbaImage& image, std::string* cause) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != size_t(image.width) * size_t(image.height) * 4) {
    *cause = "cannot write an empty image";
    return false;
  }
  PngState s{};
  s.file = file;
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
  if (!WriteAll(&s, png_uint_32(image.width), png_uint_32(image.height), &offset, rows.data())) {
    *cause = WriteCause(s);
    return false;
  }
  return true;
}

}  // namespace shadowfx
