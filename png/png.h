// PNG files as 8-bit straight-alpha pixels, with the pixel offset of an oFFs chunk.
//
// Reading is two steps, so that a caller sees the declared size before any pixel memory
// exists: PngReader::Open reads the chunks before the pixels, ReadPixels decodes them into
// the caller's rows (an RgbaImage, or a host world in its own byte order). Writing encodes
// from the caller's rows into a stream the caller opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effect/frame_step.h"
#include "effect/rgba_image.h"

namespace shadowfx {

// Spare bytes per row that let PngReader::ReadPixels inflate within the caller's rows.
constexpr size_t kReadRowSlack = 4;

// Called after each row decoded or encoded with (rows done, rows in all); false stops the
// work, which then fails with the cause "interrupted". The encoder may call it from its
// worker threads, one call at a time, with rows done never going down.
using RowProgress = std::function<bool(int64_t done, int64_t total)>;

// What the file declares before its pixels.
struct PngHeader {
  int32_t width = 0;
  int32_t height = 0;
  int bitDepth = 0;    // 1, 2, 4, 8 or 16, per channel (palette: per index)
  int colorType = 0;   // the file's: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  bool interlaced = false;
  // An oFFs chunk in pixels; offsets in other units are ignored.
  bool hasOffset = false;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
};

// Any PNG (grey, grey+alpha, palette with or without transparency, RGB, RGBA; 1 to 16 bits)
// read as 8-bit straight alpha; an image without alpha is opaque. Every failure sets
// *cause to a short description without the file name. Critical chunks' CRCs are checked.
class PngReader {
 public:
  PngReader();
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // Open reads the signature and the chunks before the pixels. A header larger than
  // maxSide on a side is refused here, and so is one declaring more pixels than the rest
  // of a regular file or of the memory could inflate to (a pipe's length is unknown).
  // The path form opens (and later closes) the file; the stream form reads from the
  // caller's stream (a pipe or stdin is fine) and leaves it open; the memory form reads
  // size bytes at data, which must outlive the reader.
  bool Open(const std::string& path, std::string* cause, int32_t maxSide = kMaxImageSide);
  bool Open(std::FILE* stream, std::string* cause, int32_t maxSide = kMaxImageSide);
  bool OpenMemory(const void* data, size_t size, std::string* cause,
                  int32_t maxSide = kMaxImageSide);
  const PngHeader& header() const;
  // Asked while a pipe, FIFO or terminal has no bytes to give (such a source is read
  // through its descriptor, not the stream's buffer, and a FIFO's open does not wait for a
  // writer); true ends the wait and the read fails with the cause "interrupted". Kept
  // across Open calls.
  void StopWhen(std::function<bool()> stop) { stop_ = std::move(stop); }
  // Whether ReadPixels will try the quick reader (several times faster than libpng): a
  // plain 8-bit RGB or RGBA file held whole. After a successful Open.
  bool TakesQuickWay() const;

  // Decodes every row into base + y × stride (stride ≥ width × 4), then checks the rest of
  // the file. Once only, after a successful Open. The rows may hold partial pixels when it
  // fails; bytes past width × 4 in a row may be overwritten. Rows kReadRowSlack bytes
  // longer than the pixels let a plain file decode without a buffer of its own. A plain
  // RGBA file may be decoded on up to `threads` of the host's worker threads, which then
  // make the progress calls (one at a time); the pixels are the same for any count.
  bool ReadPixels(uint8_t* base, size_t stride, PixelOrder order, std::string* cause,
                  const RowProgress& progress = {}, int threads = 1);
  // The same into an RgbaImage of the header's size (with the header's offset).
  bool ReadImage(RgbaImage* image, std::string* cause, const RowProgress& progress = {});

  // Rows handed over a band at a time: RGBA rows from `first` on; false stops the read,
  // which then fails with the cause "interrupted".
  using BandSink = std::function<bool(const ConstRgbaRows& band, int32_t first)>;
  // Instead of ReadPixels: decodes the rows through libpng into a band of bandRows rows,
  // hands each band to sink as it fills (the last may be shorter), then checks the rest of
  // the file, so that no more than one band of pixels is held. An interlaced file, whose
  // passes each cover every row, is decoded whole first and then handed over in bands.
  bool ReadBands(int32_t bandRows, const BandSink& sink, std::string* cause, const RowProgress& progress = {});

  struct State;

 private:
  bool Start(std::string* cause, int32_t maxSide);
  std::unique_ptr<State> state_;
  std::function<bool()> stop_;
};

// Reads the PNG at path into *image (path form of PngReader, then ReadImage).
bool ReadPng(const std::string& path, RgbaImage* image, std::string* cause,
             int32_t maxSide = kMaxImageSide);

// How hard the encoder works for a smaller file (what each costs: README).
enum class Compression { Fast, Default, Small };

// Rows to be written: base + y × stride, 4-byte pixels in `order`.
struct PngImageView {
  const uint8_t* base = nullptr;
  size_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  PixelOrder order = PixelOrder::Rgba;
  bool hasOffset = false;  // written as an oFFs chunk in pixels
  int32_t offsetX = 0;
  int32_t offsetY = 0;
};

// A frame step's pixels with its offset.
PngImageView ViewOf(const FrameImage& image);

struct PngWriteOptions {
  Compression compression = Compression::Default;
  // Written as 8-bit RGB, the alpha dropped (for pixels known to be opaque).
  bool opaque = false;
  // Threads the compression may use (1: the calling thread only). The file's bytes are
  // the same for any count.
  int threads = 1;
  RowProgress progress;
  // Rows compressed as one piece; 0 chooses from the row size. For tests.
  int32_t bandRows = 0;
};

// Writes image as one 8-bit RGBA (or RGB) PNG to the caller's stream, which stays open: the caller
// flushes and closes it. False with *cause set on a write error or a stop.
bool WritePng(std::FILE* stream, const PngImageView& image, const PngWriteOptions& options,
              std::string* cause);
// The same for an RgbaImage (its offset included), default options.
bool WritePng(std::FILE* stream, const RgbaImage& image, std::string* cause);

// "fast", "default", "small"; false for anything else.
bool ParseCompression(const std::string& text, Compression* compression);

}  // namespace shadowfx
