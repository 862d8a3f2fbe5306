// The PNG encoder and the quick reader against independent decoders: every file the
// encoder writes, at each setting and thread count, decodes with libpng and with libspng to
// the pixels it was given; the quick reader answers every file, sound or damaged, as
// libpng alone does.
#include <gtest/gtest.h>
#include <png.h>
#include <spng.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "png/banded_deflate.h"
#include "png/png.h"

namespace {

namespace fs = std::filesystem;
using shadowfx::Compression;
using shadowfx::PixelOrder;
using shadowfx::PngImageView;
using shadowfx::PngWriteOptions;

// ---- Plain references

// RGBA rows, no padding, as both decoders hand them back.
struct Rgba {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  bool operator==(const Rgba&) const = default;
};

Rgba WithLibpng(const std::string& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgba out;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return out;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return out;
  return {int(image.width), int(image.height), pixels};
}

Rgba WithSpng(const std::string& file) {
  Rgba out;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr ihdr{};
  size_t size = 0;
  if (spng_set_png_buffer(ctx, file.data(), file.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    std::vector<uint8_t> pixels(size);
    if (spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0)
      out = {int(ihdr.width), int(ihdr.height), pixels};
  }
  spng_ctx_free(ctx);
  return out;
}

// What WritePng puts into a stream (one in memory), as bytes.
bool Encode(const PngImageView& view, const PngWriteOptions& options, std::string* file,
            std::string* cause) {
  char* bytes = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&bytes, &size);
  const bool ok = shadowfx::WritePng(stream, view, options, cause);
  std::fclose(stream);
  file->assign(bytes, size);
  std::free(bytes);
  return ok;
}

// A host-world-like picture: alpha, red, green, blue with padded rows; a soft edge, a hard
// one, flat colour and noise, so that every row filter has rows it wins.
struct World {
  int width, height;
  size_t stride;
  std::vector<uint8_t> bytes;
  PngImageView View() const {
    PngImageView v;
    v.base = bytes.data();
    v.stride = stride;
    v.width = width;
    v.height = height;
    v.order = PixelOrder::Argb;
    return v;
  }
  Rgba AsRgba(bool opaque) const {
    Rgba out{width, height, {}};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = bytes.data() + size_t(y) * stride + size_t(x) * 4;
        out.pixels.insert(out.pixels.end(), {p[1], p[2], p[3], opaque ? uint8_t(255) : p[0]});
      }
    return out;
  }
};

World Picture(int width, int height, uint32_t seed) {
  World w{width, height, size_t(width) * 4 + 8, {}};
  w.bytes.assign(w.stride * size_t(height), 0xEE);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = w.bytes.data() + size_t(y) * w.stride + size_t(x) * 4;
      const bool noise = y % 7 == 3 || x > width * 3 / 4;
      p[0] = noise ? uint8_t(random()) : uint8_t(std::min(255, (x + y) * 9));
      p[1] = x < width / 2 ? 20 : 230;
      p[2] = noise ? uint8_t(random()) : 40;
      p[3] = uint8_t(y * 5);
    }
  return w;
}

// ---- The encoder

TEST(PngEncoder, EveryFileDecodesWithTwoDecodersToThePixelsGiven) {
  struct Shape {
    const char* name;
    int width, height, bandRows;
  } shapes[] = {
      {"one pixel", 1, 1, 0},
      {"one row", 53, 1, 0},
      {"one column", 1, 37, 0},
      // Bands of 4 rows: every band's first row filters against the last row of the band
      // before it, across the band boundary.
      {"bands inside a filter's reach", 61, 45, 4},
      {"a band per row", 19, 9, 1},
      {"bands of the encoder's own size", 700, 420, 0},
  };
  for (const Shape& shape : shapes) {
    const World world = Picture(shape.width, shape.height, uint32_t(shape.width * 131 + shape.height));
    for (bool opaque : {false, true}) {
      for (Compression compression : {Compression::Fast, Compression::Default, Compression::Small}) {
        std::string single;
        for (int threads : {1, 4}) {
          SCOPED_TRACE(std::string(shape.name) + (opaque ? ", opaque" : "") + ", compression " +
                       std::to_string(int(compression)) + ", threads " + std::to_string(threads));
          PngWriteOptions options;
          options.compression = compression;
          options.threads = threads;
          options.bandRows = shape.bandRows;
          options.opaque = opaque;
          std::string file, cause;
          ASSERT_TRUE(Encode(world.View(), options, &file, &cause)) << cause;
          const Rgba want = world.AsRgba(opaque);
          EXPECT_TRUE(WithLibpng(file) == want);
          EXPECT_TRUE(WithSpng(file) == want);
          // The program's own reader (its quick path, for these plain files) agrees.
          shadowfx::PngReader reader;
          shadowfx::RgbaImage back;
          ASSERT_TRUE(reader.OpenMemory(file.data(), file.size(), &cause) && reader.ReadImage(&back, &cause))
              << cause;
          EXPECT_TRUE(back.pixels == want.pixels);
          // And into rows with room to spare in the host's byte order, as the program reads
          // a layer: the pixel stream inflates within those rows.
          shadowfx::PngReader inPlace;
          const size_t stride = size_t(shape.width) * 4 + shadowfx::kReadRowSlack;
          std::vector<uint8_t> rows(stride * size_t(shape.height));
          ASSERT_TRUE(inPlace.OpenMemory(file.data(), file.size(), &cause) &&
                      inPlace.ReadPixels(rows.data(), stride, PixelOrder::Argb, &cause))
              << cause;
          bool same = true;
          for (int y = 0; y < shape.height; ++y)
            for (int x = 0; x < shape.width; ++x)
              for (int k = 0; k < 4; ++k)
                same = same && rows[size_t(y) * stride + size_t(x) * 4 + size_t(k)] ==
                                   want.pixels[(size_t(y) * size_t(shape.width) + size_t(x)) * 4 + size_t((k + 3) % 4)];
          EXPECT_TRUE(same);
          // The threads change the speed, never the file.
          if (threads == 1) {
            single = file;
          } else {
            EXPECT_TRUE(file == single);
          }
        }
      }
    }
  }
}

// Each deflater's bands joined are one standard stream: zlib inflates it to the rows the
// other deflater's stream holds, whatever the bands and threads.
TEST(PngEncoder, BothDeflatersGiveOneStreamOfTheSameRows) {
  using Engine = shadowfx::DeflatePlan::Engine;
  for (const bool adaptive : {false, true}) {
    const shadowfx::DeflatePlan plans[] = {{1, Z_DEFAULT_STRATEGY, adaptive, Engine::Zlib},
                                           {6, Z_DEFAULT_STRATEGY, adaptive, Engine::Zlib},
                                           {1, 0, adaptive, Engine::Igzip},
                                           {3, 0, adaptive, Engine::Igzip}};
    for (const int bandRows : {0, 1, 5}) {
      const World world = Picture(257, 61, uint32_t(bandRows + 7));
      std::vector<uint8_t> first;
      for (const shadowfx::DeflatePlan& plan : plans) {
        for (int threads : {1, 4}) {
          SCOPED_TRACE("level " + std::to_string(plan.level) + (plan.engine == Engine::Igzip ? " igzip" : " zlib") +
                       (adaptive ? ", chosen filters" : ", Up") + ", bands of " + std::to_string(bandRows) +
                       " rows, threads " + std::to_string(threads));
          PngWriteOptions options;
          options.threads = threads;
          options.bandRows = bandRows;
          std::vector<std::vector<uint8_t>> pieces;
          std::string cause;
          ASSERT_TRUE(shadowfx::DeflateRows(world.View(), options, plan, &pieces, &cause)) << cause;
          std::vector<uint8_t> stream;
          for (const auto& piece : pieces) stream.insert(stream.end(), piece.begin(), piece.end());
          std::vector<uint8_t> rows(size_t(world.height) * (size_t(world.width) * 4 + 1));
          uLongf n = uLongf(rows.size());
          ASSERT_EQ(uncompress(rows.data(), &n, stream.data(), uLong(stream.size())), Z_OK);
          ASSERT_EQ(n, rows.size());
          if (first.empty()) first = rows;
          EXPECT_TRUE(rows == first);
        }
      }
    }
  }
}

// The pixel stream of a file, inflated: each row's filter byte, then the row.
std::string Inflated(const std::string& file, size_t bytes) {
  std::string stream;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
                            uint32_t(uint8_t(file[at + 2])) << 8 | uint32_t(uint8_t(file[at + 3]));
    if (file.compare(at + 4, 4, "IDAT") == 0) stream += file.substr(at + 8, length);
    at += 12 + length;
  }
  std::string raw(bytes + 1, '\0');
  uLongf size = uLongf(raw.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
                       uLong(stream.size())),
            Z_OK);
  raw.resize(size);
  return raw;
}

// The usual choice, by hand: each of the five filters applied to the row, its bytes read as
// signed, the smallest sum of magnitudes wins, the first of equals.
int ChosenFilter(const uint8_t* row, const uint8_t* above, size_t n) {
  long best = -1;
  int chosen = 0;
  for (int f = 0; f < 5; ++f) {
    long sum = 0;
    for (size_t i = 0; i < n; ++i) {
      const int a = i >= 4 ? row[i - 4] : 0, b = above[i], c = i >= 4 ? above[i - 4] : 0;
      int predicted = 0;
      if (f == 1) predicted = a;
      if (f == 2) predicted = b;
      if (f == 3) predicted = (a + b) / 2;
      if (f == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      sum += std::abs(int(int8_t(uint8_t(row[i] - predicted))));
    }
    if (best < 0 || sum < best) {
      best = sum;
      chosen = f;
    }
  }
  return chosen;
}

TEST(PngEncoder, EachRowTakesTheFilterThatSuitsItAndSmallIsSmaller) {
  // Rows of every kind: flat, gradients, noise, hard edges; and rows like the one above, as
  // a shadow's clear margins are: zeros (across a band's start) and a copy of a row of colour.
  World world = Picture(230, 150, 7);
  for (int y = 108; y < 116; ++y) std::memset(&world.bytes[size_t(y) * world.stride], 0, size_t(world.width) * 4);
  for (int y = 130; y < 134; ++y)
    std::memcpy(&world.bytes[size_t(y) * world.stride], &world.bytes[size_t(129) * world.stride], size_t(world.width) * 4);
  const Rgba rgba = world.AsRgba(false);
  const size_t n = size_t(world.width) * 4;
  std::vector<int> want;
  const std::vector<uint8_t> zeros(n, 0);
  for (int y = 0; y < world.height; ++y)
    want.push_back(ChosenFilter(&rgba.pixels[size_t(y) * n], y == 0 ? zeros.data() : &rgba.pixels[size_t(y - 1) * n], n));
  ASSERT_GT(std::set<int>(want.begin(), want.end()).size(), 2u) << "the picture should need several filters";
  std::map<Compression, size_t> sizes;
  for (Compression compression : {Compression::Fast, Compression::Default, Compression::Small}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE("compression " + std::to_string(int(compression)) + ", threads " + std::to_string(threads));
      PngWriteOptions options;
      options.compression = compression;
      options.threads = threads;
      options.bandRows = 16;  // bands whose first rows filter against the band above
      std::string file, cause;
      ASSERT_TRUE(Encode(world.View(), options, &file, &cause)) << cause;
      const std::string raw = Inflated(file, (n + 1) * size_t(world.height));
      ASSERT_EQ(raw.size(), (n + 1) * size_t(world.height));
      for (int y = 0; y < world.height; ++y)
        EXPECT_EQ(int(raw[size_t(y) * (n + 1)]), compression == Compression::Fast ? 2 : want[size_t(y)]) << "row " << y;
      sizes[compression] = file.size();
    }
  }
  EXPECT_LT(sizes[Compression::Small], sizes[Compression::Default]);
  EXPECT_LT(sizes[Compression::Default], sizes[Compression::Fast]);
}

TEST(PngEncoder, AStopInAParallelEncodeWritesNothing) {
  const World world = Picture(300, 200, 5);
  PngWriteOptions options;
  options.threads = 4;
  options.bandRows = 3;
  int calls = 0;
  options.progress = [&](int64_t, int64_t) { return ++calls < 20; };
  std::string file, cause;
  EXPECT_FALSE(Encode(world.View(), options, &file, &cause));
  EXPECT_EQ(cause, "interrupted");
  EXPECT_EQ(file.size(), 0u);
}

// ---- The quick reader against libpng alone

uint32_t Crc(const std::string& typeAndData) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()), uInt(typeAndData.size())));
}

std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  return Be32(uint32_t(data.size())) + type + data + Be32(Crc(type + data));
}

std::string Zlib(const std::string& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6),
            Z_OK);
  out.resize(size);
  return out;
}

// A small file put together chunk by chunk, so that each case damages one thing.
struct Parts {
  int width = 6, height = 5, colorType = 6;
  std::string rows;  // filtered rows, filter byte first
  std::vector<std::string> before, between, after;  // chunks around the pixel data
  std::vector<std::string> idat;                    // the zlib stream's pieces
  std::string tail = Chunk("IEND", "");

  std::string File() const {
    std::string ihdr = Be32(uint32_t(width)) + Be32(uint32_t(height));
    ihdr += {8, char(colorType), 0, 0, 0};
    std::string file = "\x89PNG\r\n\x1a\n" + Chunk("IHDR", ihdr);
    for (const std::string& c : before) file += c;
    for (size_t i = 0; i < idat.size(); ++i) {
      file += Chunk("IDAT", idat[i]);
      if (i == 0)
        for (const std::string& c : between) file += c;
    }
    for (const std::string& c : after) file += c;
    return file + tail;
  }
};

// Rows of varied bytes, each under one of the five filters in turn.
Parts Plain(int colorType = 6) {
  Parts p;
  p.colorType = colorType;
  const int bpp = colorType == 6 ? 4 : 3;
  for (int y = 0; y < p.height; ++y) {
    p.rows += char(y % 5);
    for (int i = 0; i < p.width * bpp; ++i) p.rows += char((i * 37 + y * 11) ^ (i >> 2));
  }
  p.idat = {Zlib(p.rows)};
  return p;
}

struct Answer {
  bool ok;
  std::string cause;
  std::vector<uint8_t> pixels;
};

Answer ReadQuick(const std::string& file, PixelOrder order) {
  shadowfx::PngReader reader;
  Answer a{false, {}, {}};
  if (!reader.OpenMemory(file.data(), file.size(), &a.cause)) return a;
  // Rows with room to spare, as the program's layer world has them.
  const size_t stride = size_t(reader.header().width) * 4 + shadowfx::kReadRowSlack;
  std::vector<uint8_t> rows(stride * size_t(reader.header().height));
  a.ok = reader.ReadPixels(rows.data(), stride, order, &a.cause);
  if (a.ok)
    for (int y = 0; y < reader.header().height; ++y)
      a.pixels.insert(a.pixels.end(), rows.begin() + std::ptrdiff_t(size_t(y) * stride),
                      rows.begin() + std::ptrdiff_t(size_t(y) * stride + size_t(reader.header().width) * 4));
  return a;
}

// A stream is never held whole, so this is libpng's answer.
Answer ReadWithLibpngOnly(const std::string& file, PixelOrder order) {
  std::string copy = file.empty() ? std::string(1, '\0') : file;  // fmemopen wants a size of 1 or more
  std::FILE* stream = fmemopen(copy.data(), file.size() == 0 ? 1 : file.size(), "rb");
  shadowfx::PngReader reader;
  Answer a{false, {}, {}};
  if (reader.Open(stream, &a.cause)) {
    a.pixels.resize(size_t(reader.header().width) * size_t(reader.header().height) * 4);
    a.ok = reader.ReadPixels(a.pixels.data(), size_t(reader.header().width) * 4, order, &a.cause);
    if (!a.ok) a.pixels.clear();
  }
  std::fclose(stream);
  return a;
}

TEST(PngQuickReader, AnswersEveryFileAsLibpngDoes) {
  auto edited = [](Parts p, auto change) {
    change(p);
    return p.File();
  };
  const std::string stream = Plain().idat[0];
  struct Case {
    const char* name;
    std::string file;
    bool ok;  // what libpng says, for the record
  } cases[] = {
      {"plain RGBA", Plain().File(), true},
      {"plain RGB", Plain(2).File(), true},
      {"pixel data in pieces, one empty",
       edited(Plain(), [&](Parts& p) { p.idat = {stream.substr(0, 5), "", stream.substr(5, 9), stream.substr(14)}; }),
       true},
      {"text before and after the pixels",
       edited(Plain(), [](Parts& p) {
         p.before = {Chunk("tEXt", std::string("a\0b", 3))};
         p.after = {Chunk("tEXt", std::string("c\0d", 3))};
       }),
       true},
      {"bytes after the end chunk", Plain().File() + "trailing", true},
      {"checksum of the pixel stream wrong",
       edited(Plain(), [](Parts& p) { p.idat[0].back() ^= 0x01; }), false},
      {"pixel stream without its checksum",
       edited(Plain(), [](Parts& p) { p.idat[0].resize(p.idat[0].size() - 4); }), false},
      {"one row short", edited(Plain(), [](Parts& p) { p.idat = {Zlib(p.rows.substr(0, p.rows.size() - 25))}; }),
       false},
      {"one row too many", edited(Plain(), [](Parts& p) { p.idat = {Zlib(p.rows + p.rows.substr(0, 25))}; }),
       true},
      {"bytes after the pixel stream", edited(Plain(), [](Parts& p) { p.idat[0] += "junk"; }), true},
      {"unknown row filter", edited(Plain(), [](Parts& p) {
         p.rows[25 * 2] = 5;
         p.idat = {Zlib(p.rows)};
       }),
       false},
      {"a chunk between pieces of pixel data",
       edited(Plain(), [&](Parts& p) {
         p.idat = {stream.substr(0, 10), stream.substr(10)};
         p.between = {Chunk("tEXt", std::string("e\0f", 3))};
       }),
       false},
      {"text chunk with a wrong CRC after the pixels",
       edited(Plain(), [](Parts& p) {
         std::string c = Chunk("tEXt", std::string("g\0h", 3));
         c.back() ^= 0x10;
         p.after = {c};
       }),
       true},
      {"no end chunk", edited(Plain(), [](Parts& p) { p.tail = ""; }), false},
  };
  // An RGB file with a transparent colour: its first pixel's, rows unfiltered so that the
  // colour is plain to see. libpng makes those pixels clear.
  Parts keyed = Plain(2);
  for (int y = 0; y < keyed.height; ++y) keyed.rows[size_t(y) * (1 + 6 * 3)] = 0;
  keyed.idat = {Zlib(keyed.rows)};
  const std::string key = keyed.rows.substr(1, 3);
  keyed.before = {Chunk("tRNS", std::string{'\0', key[0], '\0', key[1], '\0', key[2]})};
  // The CRC of the pixel data itself, damaged after the fact.
  std::string badIdatCrc = Plain().File();
  badIdatCrc[badIdatCrc.size() - 12 - 1] ^= 0x40;

  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"pixel data CRC damaged", badIdatCrc, false});
  all.push_back({"RGB with a transparent colour", keyed.File(), true});
  for (const Case& c : all) {
    for (PixelOrder order : {PixelOrder::Argb, PixelOrder::Rgba}) {
      SCOPED_TRACE(std::string(c.name) + (order == PixelOrder::Argb ? ", ARGB" : ", RGBA"));
      const Answer quick = ReadQuick(c.file, order), libpng = ReadWithLibpngOnly(c.file, order);
      EXPECT_EQ(libpng.ok, c.ok) << libpng.cause;
      EXPECT_EQ(quick.ok, libpng.ok);
      EXPECT_EQ(quick.cause, libpng.cause);
      EXPECT_TRUE(quick.pixels == libpng.pixels);
    }
  }
}

TEST(PngQuickReader, ReadsAFileByPathAsFromMemory) {
  const fs::path dir = fs::path(testing::TempDir()) / ("png_quick_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = Plain().File();
  const fs::path path = dir / "plain.png";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  shadowfx::PngReader reader;
  std::string cause;
  shadowfx::RgbaImage image;
  ASSERT_TRUE(reader.Open(path.string(), &cause) && reader.ReadImage(&image, &cause)) << cause;
  EXPECT_TRUE(image.pixels == ReadWithLibpngOnly(file, PixelOrder::Rgba).pixels);
  fs::remove_all(dir);
}

// RGBA rows are unfiltered in groups of four, each following the group above in tiles of
// 128 pixels, on several threads: every filter, runs of Paeth rows (taken four at a time)
// broken by others, widths across a tile's edge and not a multiple of 4 or 16, as libpng
// reads them, into rows with and without room to inflate in place.
TEST(PngQuickReader, UnfiltersOnSeveralThreadsAsLibpngDoes) {
  struct Shape {
    int width, height;
  } shapes[] = {{1, 1}, {3, 9}, {17, 4}, {129, 7}, {300, 13}};
  struct Filters {
    const char* name;
    int (*of)(int y);
  } patterns[] = {
      {"each filter in turn", [](int y) { return y % 5; }},
      {"Paeth", [](int) { return 4; }},
      {"Paeth with a Sub row", [](int y) { return y == 5 ? 1 : 4; }},
      {"Average and Up", [](int y) { return y % 2 == 0 ? 3 : 2; }},
  };
  for (const Shape& shape : shapes) {
    for (const Filters& filters : patterns) {
      Parts p;
      p.width = shape.width;
      p.height = shape.height;
      std::mt19937 random(uint32_t(shape.width * 7 + shape.height));
      for (int y = 0; y < p.height; ++y) {
        p.rows += char(filters.of(y));
        for (int i = 0; i < p.width * 4; ++i) p.rows += char(i % 29 < 9 ? random() : i / 7 + y);
      }
      p.idat = {Zlib(p.rows)};
      const std::string file = p.File();
      for (PixelOrder order : {PixelOrder::Argb, PixelOrder::Rgba}) {
        const Answer want = ReadWithLibpngOnly(file, order);
        ASSERT_TRUE(want.ok) << want.cause;
        for (size_t slack : {size_t(0), shadowfx::kReadRowSlack}) {
          for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + ", " + filters.name +
                         (order == PixelOrder::Argb ? ", ARGB" : ", RGBA") + ", slack " + std::to_string(slack) +
                         ", threads " + std::to_string(threads));
            shadowfx::PngReader reader;
            std::string cause;
            ASSERT_TRUE(reader.OpenMemory(file.data(), file.size(), &cause)) << cause;
            ASSERT_TRUE(reader.TakesQuickWay());
            const size_t row = size_t(shape.width) * 4, stride = row + slack;
            std::vector<uint8_t> rows(stride * size_t(shape.height));
            int64_t last = 0;
            bool rising = true;
            ASSERT_TRUE(reader.ReadPixels(rows.data(), stride, order, &cause,
                                          [&](int64_t done, int64_t total) {
                                            rising = rising && done > last && total == shape.height;
                                            last = done;
                                            return true;
                                          },
                                          threads))
                << cause;
            EXPECT_TRUE(rising);
            EXPECT_EQ(last, shape.height);
            std::vector<uint8_t> got;
            for (int y = 0; y < shape.height; ++y)
              got.insert(got.end(), rows.begin() + std::ptrdiff_t(size_t(y) * stride),
                         rows.begin() + std::ptrdiff_t(size_t(y) * stride + row));
            EXPECT_TRUE(got == want.pixels);
          }
        }
      }
    }
  }
}

// ---- Reading in bands

void AppendBytes(png_structp png, png_bytep data, size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

int WriteInterlacedRows(png_structp png, png_infop info, std::string* file, const Rgba* image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_set_write_fn(png, file, AppendBytes, nullptr);
  png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return 1;
}

// The picture as an interlaced file, written by libpng.
std::string Interlaced(const Rgba& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  for (int y = 0; y < image.height; ++y)
    rows.push_back(const_cast<png_bytep>(image.pixels.data() + size_t(y) * size_t(image.width) * 4));
  std::string file;
  const int ok = WriteInterlacedRows(png, info, &file, &image, rows.data());
  png_destroy_write_struct(&png, &info);
  return ok ? file : std::string();
}

// Bands of rows, each handed over as it is decoded, are the rows a whole read gives, in
// order; a band refused stops the read.
TEST(PngReader, ReadBandsHandsOverTheRowsOfTheWholeInOrder) {
  const World picture = Picture(37, 29, 5);
  std::string plain, cause;
  ASSERT_TRUE(Encode(picture.View(), {}, &plain, &cause)) << cause;
  const Rgba whole = WithLibpng(plain);
  const std::string interlaced = Interlaced(whole);
  ASSERT_TRUE(WithLibpng(interlaced).pixels == whole.pixels);
  for (const std::string* file : {static_cast<const std::string*>(&plain), &interlaced}) {
    for (int32_t bandRows : {1, 7, 29, 1000}) {
      SCOPED_TRACE(std::string(file == &plain ? "plain" : "interlaced") + ", bands of " + std::to_string(bandRows));
      shadowfx::PngReader reader;
      ASSERT_TRUE(reader.OpenMemory(file->data(), file->size(), &cause)) << cause;
      std::vector<uint8_t> rows;
      int32_t next = 0;
      ASSERT_TRUE(reader.ReadBands(
          bandRows,
          [&](const shadowfx::ConstRgbaRows& band, int32_t first) {
            EXPECT_EQ(first, next);
            EXPECT_EQ(band.height, std::min(bandRows, whole.height - first));
            EXPECT_EQ(band.width, whole.width);
            for (int32_t y = 0; y < band.height; ++y)
              rows.insert(rows.end(), band.Row(y), band.Row(y) + size_t(band.width) * 4);
            next = first + band.height;
            return true;
          },
          &cause))
          << cause;
      EXPECT_EQ(next, whole.height);
      EXPECT_TRUE(rows == whole.pixels);
      // Refused at its second band, the read stops there.
      shadowfx::PngReader stopped;
      ASSERT_TRUE(stopped.OpenMemory(file->data(), file->size(), &cause)) << cause;
      int bands = 0;
      EXPECT_EQ(stopped.ReadBands(bandRows, [&](const shadowfx::ConstRgbaRows&, int32_t) { return ++bands < 2; },
                                  &cause),
                bandRows >= whole.height);
      EXPECT_EQ(bands, bandRows >= whole.height ? 1 : 2);
      if (bandRows < whole.height) {
        EXPECT_EQ(cause, "interrupted");
      }
    }
  }
}

// A stop from the progress on any thread ends the read as interrupted.
TEST(PngQuickReader, AStopWhileUnfilteringOnSeveralThreadsEndsTheRead) {
  Parts p;
  p.width = 200;
  p.height = 64;
  for (int y = 0; y < p.height; ++y) {
    p.rows += char(4);
    for (int i = 0; i < p.width * 4; ++i) p.rows += char(i * 13 + y);
  }
  p.idat = {Zlib(p.rows)};
  const std::string file = p.File();
  shadowfx::PngReader reader;
  std::string cause;
  ASSERT_TRUE(reader.OpenMemory(file.data(), file.size(), &cause)) << cause;
  const size_t stride = size_t(p.width) * 4 + shadowfx::kReadRowSlack;
  std::vector<uint8_t> rows(stride * size_t(p.height));
  std::atomic<int> calls{0};
  EXPECT_FALSE(reader.ReadPixels(rows.data(), stride, PixelOrder::Argb, &cause,
                                 [&](int64_t, int64_t) { return ++calls < 3; }, 4));
  EXPECT_EQ(cause, "interrupted");
  EXPECT_EQ(calls.load(), 3);
}

}  // namespace
