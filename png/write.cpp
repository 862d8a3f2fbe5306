// PNG framing around the banded pixel stream: signature, IHDR, oFFs, IDAT pieces, IEND.
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "png/banded_deflate.h"
#include "png/png.h"

namespace shadowfx {
namespace {

// Below the format's limit of 2^31 - 1 bytes per chunk.
constexpr size_t kMaxChunkData = size_t(1) << 30;

// PNG stores integers most significant byte first, so 300 becomes 00 00 01 2C whatever the host's
// byte order.
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The first failed write latches: later calls write nothing and return false, and error() keeps
// that first errno. A caller may therefore ignore results until its last call. The stream is
// borrowed and never closed here.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::FILE* stream) : stream_(stream) {}

  bool Raw(const void* data, size_t n) {
    if (!ok_) return false;
    if (n > 0 && std::fwrite(data, 1, n, stream_) != n) {
      errno_ = errno != 0 ? errno : EIO;
      ok_ = false;
    }
    return ok_;
  }

  // The length field counts only the data, while the CRC covers type and data but not the length.
  // n must fit in 32 bits.
  bool Chunk(const char type[4], const uint8_t* data, size_t n) {
    uint8_t head[8];
    PutBe32(head, uint32_t(n));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    // Given a null buffer zlib returns its initial value, which would discard the type's CRC; IEND
    // passes null.
    if (n > 0) crc = crc32_z(crc, data, n);
    uint8_t tail[4];
    PutBe32(tail, uint32_t(crc));
    return Raw(head, 8) && Raw(data, n) && Raw(tail, 4);
  }

  int error() const { return errno_; }

 private:
  std::FILE* stream_;
  bool ok_ = true;
  int errno_ = 0;
};

}  // namespace

// The view borrows the frame's pixels, so they must outlive it.
PngImageView ViewOf(const FrameImage& image) {
  PngImageView view;
  view.base = image.base;
  view.stride = image.stride;
  view.width = image.width;
  view.height = image.height;
  view.order = image.order;
  view.hasOffset = true;
  view.offsetX = image.offsetX;
  view.offsetY = image.offsetY;
  return view;
}

// All rows are compressed before the first byte goes out, so a failure there leaves the stream
// untouched. The stream is neither flushed nor closed.
bool WritePng(std::FILE* stream, const PngImageView& image, const PngWriteOptions& options,
              std::string* cause) {
  if (image.width <= 0 || image.height <= 0 || image.base == nullptr ||
      image.stride < size_t(image.width) * 4) {
    *cause = "cannot write an empty image";
    return false;
  }
  std::vector<std::vector<uint8_t>> pieces;
  if (!DeflateRows(image, options, &pieces, cause)) return false;

  ChunkWriter out(stream);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t ihdr[13];
  PutBe32(ihdr, uint32_t(image.width));
  PutBe32(ihdr + 4, uint32_t(image.height));
  ihdr[8] = 8;   // bits per channel
  ihdr[9] = options.opaque ? 2 : 6;  // RGB or RGBA
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // not interlaced
  out.Raw(kSignature, sizeof kSignature);
  out.Chunk("IHDR", ihdr, sizeof ihdr);
  if (image.hasOffset) {
    uint8_t offs[9];
    // A negative offset wraps to two's complement, as oFFs stores it: -5 becomes FF FF FF FB.
    PutBe32(offs, uint32_t(image.offsetX));
    PutBe32(offs + 4, uint32_t(image.offsetY));
    offs[8] = 0;  // pixels
    out.Chunk("oFFs", offs, sizeof offs);
  }
  // Readers join consecutive IDAT data, so a piece may be cut anywhere: 2.5 GiB gives chunks of 1,
  // 1 and 0.5 GiB. An empty piece gives none.
  for (const std::vector<uint8_t>& piece : pieces)
    for (size_t at = 0; at < piece.size(); at += kMaxChunkData)
      out.Chunk("IDAT", piece.data() + at, std::min(kMaxChunkData, piece.size() - at));
  // This result also reports any earlier failed write.
  if (!out.Chunk("IEND", nullptr, 0)) {
    *cause = std::string("cannot write: ") + std::strerror(out.error());
    return false;
  }
  return true;
}

bool WritePng(std::FILE* stream, const RgbaImage& image, std::string* cause) {
  // A 0x0 image without pixels passes this test and is refused by the overload above.
  if (image.pixels.size() != size_t(image.width) * size_t(image.height) * 4) {
    *cause = "cannot write an empty image";
    return false;
  }
  PngImageView view;
  view.base = image.pixels.data();
  view.stride = size_t(image.width) * 4;
  view.width = image.width;
  view.height = image.height;
  view.order = PixelOrder::Rgba;
  view.hasOffset = image.hasOffset;
  view.offsetX = image.offsetX;
  view.offsetY = image.offsetY;
  return WritePng(stream, view, PngWriteOptions{}, cause);
}

// Matching is exact and case-sensitive; on false *compression keeps its value.
bool ParseCompression(const std::string& text, Compression* compression) {
  if (text == "fast") *compression = Compression::Fast;
  else if (text == "default") *compression = Compression::Default;
  else if (text == "small") *compression = Compression::Small;
  else return false;
  return true;
}

}  // namespace shadowfx
