// Damaged PNG files and bad options handed to the shadowfx program: one clear line on
// stderr, a failing exit status, no output file and the input as it was. PNG oddities that
// the format allows render as the plain image they stand for.
#if defined(SHADOWFX_CLI_PATH)

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "png/png.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using testcli::Outcome;
using testcli::Slurp;

// --- PNG files as chunks, to be damaged one field at a time.

uint32_t Crc(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

uint32_t ReadBe32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

struct Chunk {
  std::string type;
  std::string data;
};

const std::string kSignature = "\x89PNG\r\n\x1a\n";

std::vector<Chunk> Chunks(const std::string& png) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = ReadBe32(png, at);
    chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

std::string ChunkBytes(const Chunk& c) { return Be32(uint32_t(c.data.size())) + c.type + c.data + Be32(Crc(c.type + c.data)); }

std::string Assemble(const std::vector<Chunk>& chunks) {
  std::string png = kSignature;
  for (const Chunk& c : chunks) png += ChunkBytes(c);
  return png;
}

// Where chunk `type` (the first of it) starts in the file.
size_t ChunkAt(const std::string& png, const std::string& type) { return png.find(type) - 4; }

std::string Edited(const std::string& png, const std::function<void(std::vector<Chunk>&)>& edit) {
  std::vector<Chunk> chunks = Chunks(png);
  edit(chunks);
  return Assemble(chunks);
}

Chunk& Find(std::vector<Chunk>& chunks, const std::string& type) {
  return *std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.type == type; });
}

void SetBe32(std::string& s, size_t at, uint32_t v) { s.replace(at, 4, Be32(v)); }

// --- Valid files, written with libpng.

struct Encoding {
  int32_t width, height;
  int colorType, bitDepth;
  int interlace = PNG_INTERLACE_NONE;
  std::vector<uint8_t> rows = {};  // packed as the format stores them
  std::vector<png_color> palette = {};
  std::vector<png_byte> trns = {};
  bool trnsGrey = false;
  png_uint_16 trnsValue = 0;
};

int EncodeRows(png_structp png, png_infop info, std::FILE* f, const Encoding* e, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(e->width), png_uint_32(e->height), e->bitDepth, e->colorType, e->interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!e->palette.empty()) png_set_PLTE(png, info, e->palette.data(), int(e->palette.size()));
  if (!e->trns.empty()) png_set_tRNS(png, info, e->trns.data(), int(e->trns.size()), nullptr);
  if (e->trnsGrey) {
    png_color_16 value{};
    value.gray = e->trnsValue;
    png_set_tRNS(png, info, nullptr, 0, &value);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return 1;
}

std::string Encode(const Encoding& e) {
  const std::string path = (fs::path(::testing::TempDir()) / ("shadowfx_encode_" + std::to_string(getpid()))).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const size_t stride = e.rows.size() / size_t(e.height);
  std::vector<png_bytep> rows;
  for (int32_t y = 0; y < e.height; ++y) rows.push_back(const_cast<png_bytep>(&e.rows[size_t(y) * stride]));
  EXPECT_EQ(EncodeRows(png, info, f, &e, rows.data()), 1);
  png_destroy_write_struct(&png, &info);
  EXPECT_EQ(std::fclose(f), 0);
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(path);
  return bytes;
}

// Alpha mixes transparent, opaque and partial pixels, so the shadow shows any difference.
std::vector<uint8_t> RandomRgba(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) px[i + size_t(c)] = uint8_t(rng());
    const uint32_t kind = rng() % 3;
    px[i + 3] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(rng());
  }
  return px;
}

Encoding Rgba(int32_t w, int32_t h, uint32_t seed, int interlace = PNG_INTERLACE_NONE) {
  return Encoding{w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, interlace, RandomRgba(w, h, seed)};
}

// --- Running the program.

class CliBadInput : public testcli::ProgramTest {
 protected:
  CliBadInput() : ProgramTest("shadowfx_bad") {}

  // The program refuses: one line that starts as expected, a failing status that is not a
  // crash, nothing written, the input unchanged.
  void ExpectRefusal(const std::vector<std::string>& args, const std::string& expected, const std::string& input) {
    const std::string before = Slurp(work / input);
    const std::set<std::string> listing = Listing();
    const Outcome run = Shadowfx(args);
    EXPECT_GT(run.status, 0);
    EXPECT_LT(run.status, 128) << "killed by a signal";
    EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Listing(), listing);
    EXPECT_EQ(Slurp(work / input), before);
  }

  // The shadow the program renders of a file, as the file it writes.
  std::string RenderedFrom(const std::string& name) {
    const std::string output = name + ".out.png";
    const Outcome run = Shadowfx({"render", name, "-o", output, "--blur", "2", "--distance", "3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string bytes = Slurp(work / output);
    fs::remove(work / output);
    return bytes;
  }
};

TEST_F(CliBadInput, DamagedFilesAreRefusedWithOneClearLine) {
  const std::string good = Encode(Rgba(7, 5, 1));
  const std::string interlaced = Encode(Rgba(9, 9, 2, PNG_INTERLACE_ADAM7));
  const size_t idat = ChunkAt(good, "IDAT");
  const uint32_t idatLength = ReadBe32(good, idat);

  std::string badSignature = good;
  badSignature[1] = 'Q';
  std::string ihdrCrc = good;
  ihdrCrc[8 + 8 + 13] ^= 0x01;
  std::string idatCrc = good;
  idatCrc[idat + 8 + idatLength] ^= 0x80;
  std::string overlong = good;
  SetBe32(overlong, idat, 0x80000010u);
  std::string pastTheEnd = good;
  SetBe32(pastTheEnd, idat, idatLength + 4000);

  struct Case {
    const char* name;
    std::string bytes;
    std::string cause;  // what follows "shadowfx: bad.png: "
  } cases[] = {
      {"empty file", "", "not a PNG file"},
      {"wrong signature", badSignature, "not a PNG file"},
      {"signature alone", good.substr(0, 8), "truncated PNG file"},
      {"cut inside the header", good.substr(0, 8 + 8 + 6), "truncated PNG file"},
      {"cut inside the pixels", good.substr(0, idat + 8 + idatLength / 2), "truncated PNG file"},
      {"cut before the end chunk", good.substr(0, good.size() - 12), "truncated PNG file"},
      {"header CRC wrong", ihdrCrc, "corrupt PNG file ("},
      {"pixel data CRC wrong", idatCrc, "corrupt PNG file ("},
      {"zero width", Edited(good, [](auto& c) { SetBe32(Find(c, "IHDR").data, 0, 0); }), "corrupt PNG file ("},
      {"100000 x 100000 header",
       Edited(good,
              [](auto& c) {
                SetBe32(Find(c, "IHDR").data, 0, 100000);
                SetBe32(Find(c, "IHDR").data, 4, 100000);
              }),
       "image is 100000x100000 pixels, larger than 30000 on a side"},
      {"bit depth 3", Edited(good, [](auto& c) { Find(c, "IHDR").data[8] = 3; }), "corrupt PNG file ("},
      {"colour type 5", Edited(good, [](auto& c) { Find(c, "IHDR").data[9] = 5; }), "corrupt PNG file ("},
      {"chunk length past 2^31", overlong, "corrupt PNG file ("},
      {"chunk longer than the file", pastTheEnd, "truncated PNG file"},
      {"compressed pixels garbled",
       Edited(good, [](auto& c) { for (size_t i = 2; i < Find(c, "IDAT").data.size(); i += 3) Find(c, "IDAT").data[i] ^= 0x3C; }),
       "corrupt PNG file ("},
      {"interlaced pixels garbled",
       Edited(interlaced, [](auto& c) { for (size_t i = 6; i < Find(c, "IDAT").data.size(); i += 5) Find(c, "IDAT").data[i] ^= 0x55; }),
       "corrupt PNG file ("},
      {"interlaced pixels cut short",
       Edited(interlaced, [](auto& c) { Find(c, "IDAT").data.resize(Find(c, "IDAT").data.size() / 2); }),
       "corrupt PNG file ("},
      {"palette image without its palette",
       Edited(Encode(Encoding{4, 2, PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, {0, 1, 1, 0, 1, 0, 0, 1},
                              {{255, 0, 0}, {0, 0, 255}}}),
              [](auto& c) { c.erase(std::find_if(c.begin(), c.end(), [](const Chunk& k) { return k.type == "PLTE"; })); }),
       "corrupt PNG file ("},
      {"unknown critical chunk",
       Edited(good, [](auto& c) { c.insert(c.begin() + 1, Chunk{"QUUX", "do not ignore me"}); }),
       "corrupt PNG file ("},
  };

  int covered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("bad.png", c.bytes);
    ExpectRefusal({"render", "bad.png", "-o", "out.png"}, "shadowfx: bad.png: " + c.cause, "bad.png");
    ++covered;
  }
  EXPECT_GE(covered, 12);
}

// Legal, if unusual, files: each renders exactly as the plain file of the same pixels.
TEST_F(CliBadInput, OddButValidFilesRenderAsThePlainImage) {
  // Grey 16-bit with a transparent grey value: that value is clear, every other opaque.
  Encoding grey{5, 3, PNG_COLOR_TYPE_GRAY, 16};
  const uint16_t values[15] = {0x1234, 7, 0x1234, 0xFFFF, 0, 0x1234, 0x1235, 0x1233, 9, 0x1234, 1, 2, 3, 0x1234, 0x8000};
  for (uint16_t v : values) grey.rows.insert(grey.rows.end(), {uint8_t(v >> 8), uint8_t(v)});
  grey.trnsGrey = true;
  grey.trnsValue = 0x1234;
  Encoding greyPlain{5, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8};
  for (uint16_t v : values) {
    // 16 to 8 bits as the program scales them; the shadow needs only the alpha anyway.
    const uint8_t g = uint8_t((v * 255u + 32895u) >> 16);
    greyPlain.rows.insert(greyPlain.rows.end(), {g, g, g, uint8_t(v == 0x1234 ? 0 : 255)});
  }

  // A palette pixel past the palette's end, which viewers show as opaque black.
  Encoding palette{4, 2, PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, {0, 1, 2, 3, 3, 2, 1, 0},
                   {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}}, {0, 128}};
  const std::string fullPalette = Encode(palette);
  const std::string shortPalette =
      Edited(fullPalette, [](auto& c) { Find(c, "PLTE").data.resize(9); });  // index 3 now past the end
  Encoding palettePlain{4, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8};
  palettePlain.rows = {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 0, 0, 0, 255,
                       0,  0,  0,  255, 70, 80, 90, 255, 40, 50, 60, 128, 10, 20, 30, 0};

  const Encoding rgba = Rgba(8, 6, 3);
  const std::string plain = Encode(rgba);
  const std::string split = Edited(plain, [](auto& c) {
    // The pixel data spread over many chunks, one of them empty.
    auto at = std::find_if(c.begin(), c.end(), [](const Chunk& k) { return k.type == "IDAT"; });
    const std::string data = at->data;
    at = c.erase(at);
    std::vector<Chunk> pieces{{"IDAT", ""}};
    for (size_t i = 0; i < data.size(); i += 3) pieces.push_back({"IDAT", data.substr(i, 3)});
    c.insert(at, pieces.begin(), pieces.end());
  });
  const std::string unknownAncillary =
      Edited(plain, [](auto& c) { c.insert(c.begin() + 1, Chunk{"quUx", "safe to ignore"}); });
  std::string textCrc =
      Edited(plain, [](auto& c) { c.insert(c.begin() + 1, Chunk{"tEXt", std::string("Comment\0hello", 13)}); });
  textCrc[ChunkAt(textCrc, "tEXt") + 8 + 13] ^= 0x01;

  struct Case {
    const char* name;
    std::string odd;
    std::string plain;
  } cases[] = {
      {"16-bit grey with tRNS", Encode(grey), Encode(greyPlain)},
      {"palette index past the palette", shortPalette, Encode(palettePlain)},
      {"pixel data in many chunks", split, plain},
      {"unknown ancillary chunk", unknownAncillary, plain},
      {"ancillary chunk with a bad CRC", textCrc, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("odd.png", c.odd);
    Put("plain.png", c.plain);
    const std::string odd = RenderedFrom("odd.png");
    EXPECT_FALSE(odd.empty());
    EXPECT_EQ(odd, RenderedFrom("plain.png"));
    EXPECT_EQ(Slurp(work / "odd.png"), c.odd);
  }
}

TEST_F(CliBadInput, BadOptionsAreRefusedWithOneClearLine) {
  Put("in.png", Encode(Rgba(6, 4, 4)));
  Put("afile", "a file, not a folder");
  Put("other.dll", std::string("MZ\x90\0", 4) + std::string(60, '\0') + "PE");
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"render", "in.png", "-o", "out.png", "--angle", "north"}, "shadowfx: --angle: 'north' is not a number"},
      {{"render", "in.png", "-o", "out.png", "--distance", "nan"}, "shadowfx: --distance: 'nan' is not a number"},
      {{"render", "in.png", "-o", "out.png", "--blur", "1e3"}, "shadowfx: --blur: 1e3 is outside the range 0 to 50"},
      {{"render", "in.png", "-o", "out.png", "--intensity", "99999999999999999999"},
       "shadowfx: --intensity: "},
      {{"render", "in.png", "-o", "out.png", "--distance", "-1"}, "shadowfx: --distance: -1 is outside the range 0 to 300"},
      {{"render", "in.png", "-o", "out.png", "--color", "12345"}, "shadowfx: --color: '12345' is not a colour"},
      {{"render", "in.png", "-o", "out.png", "--color", "GG0000"}, "shadowfx: --color: 'GG0000' is not a colour"},
      {{"render", "in.png", "-o", "out.png", "--background", "#12345678"}, "shadowfx: --background: '#12345678' is not a colour"},
      {{"render", "in.png", "-o", "out.png", "--quality", "best"}, "shadowfx: --quality: 'best' must be high or draft"},
      {{"render", "in.png", "-o", "out.png", "--downsample", "0"}, "shadowfx: --downsample: '0' must be a whole number"},
      {{"render", "in.png", "-o", "out.png", "--downsample", "-2"}, "shadowfx: --downsample: '-2' must be a whole number"},
      {{"render", "in.png", "-o", "out.png", "--downsample", "2.5"}, "shadowfx: --downsample: '2.5' must be a whole number"},
      {{"render", "in.png", "-o", "out.png", "--downsample", "7"},
       "shadowfx: in.png: --downsample 7 is more than the 6x4 layer takes; 6 makes it one pixel\n"},
      {{"render", "in.png", "-o", "out.png", "-j", "0"}, "shadowfx: --jobs: '0' must be a whole number"},
      {{"render", "in.png", "-o", "out.png", "-j", "65"}, "shadowfx: --jobs: '65' must be a whole number"},
      {{"render", "in.png"}, "shadowfx: render: "},
      {{"render", "-o", "out.png"}, "shadowfx: render: "},
      {{"render", "in.png", "-o"}, "shadowfx: "},
      {{"paint", "in.png"}, "shadowfx: paint: unknown command"},
      {{}, "shadowfx: command: missing"},
      {{"sample", "out.png", "--size", "0x10"}, "shadowfx: --size: '0x10' must be WIDTHxHEIGHT"},
      {{"sample", "out.png", "--size", "30001x1"}, "shadowfx: --size: '30001x1' must be WIDTHxHEIGHT"},
      {{"render", "in.png", "-o", "out.png", "--angle", "1e9"},
       "shadowfx: --angle: 1e9 is outside the range -32768 to 32767.99998 degrees\n"},
      {{"render", "in.png", "-o", "out.png", "--blur", "--distance", "3"}, "shadowfx: --blur: needs a value\n"},
      {{"render", "in.png", "-o", "out.png", "--blur"}, "shadowfx: --blur: needs a value\n"},
      {{"render", "in.png", "-o", "afile/"}, "shadowfx: afile/: is not a folder\n"},
      {{"render", "in.png", "in.png", "-o", "afile"}, "shadowfx: afile: is not a folder; several inputs need a folder"},
      {{"render", "in.png", "-o", "out.jpg"}, "shadowfx: out.jpg: only PNG files are written; give the output a .png name\n"},
      {{"render", "in.png", "-o", "shadow"}, "shadowfx: shadow: only PNG files are written; give the output a .png name\n"},
      {{"render", "in.png", "-o", "out.png", "--module", "other.dll"},
       "shadowfx: other.dll: is a Windows module; this program loads LMX_Drop_Shadow.so\n"},
      {{"render", "in.png", "-o", "out.png", "--memory-limit", "12X"},
       "shadowfx: --memory-limit: '12X' must be a size such as 512M or 4G\n"},
      {{"render", "in.png", "-o", "out.png", "--memory-limit", "0"},
       "shadowfx: --memory-limit: '0' must be a size such as 512M or 4G\n"},
      {{"preview", "in.png", "--memory-limit", "12X"},
       "shadowfx: --memory-limit: '12X' must be a size such as 512M or 4G\n"},
      {{"render", "in.png", "-o", "out.png", "--distance", "0=5,3=301"},
       "shadowfx: --distance: 301 (frame 3) is outside the range 0 to 300\n"},
      {{"render", "in.png", "-o", "out.png", "--distance", "0=5,x=3"},
       "shadowfx: --distance: 'x=3' must be FRAME=VALUE, FRAME a frame number from 0\n"},
      {{"render", "in.png", "-o", "out.png", "--distance", "-1=5,3=7"},
       "shadowfx: --distance: '-1=5' must be FRAME=VALUE, FRAME a frame number from 0\n"},
      {{"render", "in.png", "-o", "out.png", "--blur", "2=1,2=3"}, "shadowfx: --blur: frame 2 has two values\n"},
      {{"render", "in.png", "-o", "out.png", "--color", "0=000000,4=blue"},
       "shadowfx: --color: 'blue' is not a colour"},
      {{"render", "-", "-", "-o", "out/"}, "shadowfx: -: standard input can be read only once\n"},
      {{"render", "in.png", "in.png", "-o", "-"},
       "shadowfx: -: several frames need a folder as output, not standard output\n"},
      // An unknown option is named, not hidden behind the values it leaves missing.
      {{"render", "in.png", "--blurr", "3"}, "shadowfx: --blurr: unknown option; did you mean --blur?\n"},
      {{"render", "in.png", "-o", "out.png", "--xyzzy"}, "shadowfx: --xyzzy: unknown option\n"},
      {{"render", "-in.png", "-o", "out.png"},
       "shadowfx: -in.png: unknown option; a file whose name starts with - goes after -- or as ./-in.png\n"},
      {{"info", "--modul", "x.so"}, "shadowfx: --modul: unknown option; did you mean --module?\n"},
      {{"render", "in.png", "-o", "out.png", "--downsample", "99999999999999999999"},
       "shadowfx: --downsample: '99999999999999999999' must be a whole number from 1 to 30000\n"},
      {{"render", "in.png", "-o", "out.png", "--compression", "bogus"},
       "shadowfx: --compression: 'bogus' must be fast, default or small\n"},
      {{"render", "in.png", "-o", std::string(252, 'n') + ".png"}, "shadowfx: " + std::string(252, 'n') +
       ".png: cannot write: File name too long\n"},
      {{"sample", "s.jpg"}, "shadowfx: s.jpg: only PNG files are written; give the output a .png name\n"},
      {{"sample", "s"}, "shadowfx: s: only PNG files are written; give the output a .png name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ExpectRefusal(c.args, c.expected, "in.png");
  }
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(CliBadInput, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
