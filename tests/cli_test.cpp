// End to end through the built shadowfx program: its files against renders made in-process
// through hostsim with the same module file.
#if defined(SHADOWFX_CLI_PATH)

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

#include "effect/layer_pixels.h"
#include "png/png.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using shadowfx::RgbaImage;
using testcli::Outcome;
using testcli::Slurp;

RgbaImage MakeImage(int32_t w, int32_t h, std::vector<uint8_t> rgba) {
  RgbaImage image;
  image.width = w;
  image.height = h;
  image.pixels = std::move(rgba);
  return image;
}

// Alpha mixes fully transparent, opaque and partial pixels, so that every part of the
// shadow's path sees work.
RgbaImage RandomLayer(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) px[i + size_t(c)] = uint8_t(rng());
    const uint32_t kind = rng() % 4;
    px[i + 3] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(rng());
  }
  return MakeImage(w, h, std::move(px));
}

// The plain definition: each output pixel averages its block (fewer pixels at the right and
// bottom edges); colour weighted by alpha.
RgbaImage ReferenceDownsample(const RgbaImage& in, int32_t n) {
  const int32_t w = (in.width + n - 1) / n, h = (in.height + n - 1) / n;
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (int32_t oy = 0; oy < h; ++oy) {
    for (int32_t ox = 0; ox < w; ++ox) {
      double count = 0, alpha = 0, colour[3] = {0, 0, 0};
      for (int32_t y = oy * n; y < std::min(in.height, oy * n + n); ++y) {
        for (int32_t x = ox * n; x < std::min(in.width, ox * n + n); ++x) {
          const uint8_t* p = in.Row(y) + size_t(x) * 4;
          count += 1;
          alpha += p[3];
          for (int c = 0; c < 3; ++c) colour[c] += double(p[c]) * p[3];
        }
      }
      uint8_t* q = &px[(size_t(oy) * size_t(w) + size_t(ox)) * 4];
      q[3] = uint8_t(std::floor(alpha / count + 0.5));
      for (int c = 0; c < 3; ++c) q[c] = alpha == 0 ? 0 : uint8_t(std::floor(colour[c] / alpha + 0.5));
    }
  }
  return MakeImage(w, h, std::move(px));
}

// The render a host makes of layer: the module file loaded here, the world's pixels (alpha,
// red, green, blue) turned into RGBA.
RgbaImage RenderInProcess(const RgbaImage& layer,
                          const std::function<void(hostsim::Controls&)>& set,
                          const hostsim::RenderSettings& settings, hostsim::FrameSize* frame) {
  std::string error;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(SHADOWFX_MODULE_PATH, &error);
  EXPECT_TRUE(module) << error;
  if (!module) return {};
  hostsim::Host host;
  hostsim::Session session(host, *module);
  EXPECT_EQ(session.GlobalSetup(), 0);
  EXPECT_EQ(session.ParamsSetup(), 0);
  hostsim::Controls controls = session.DeclaredDefaults();
  set(controls);
  PixelWorld* in = host.MakeWorld(layer.width, layer.height);
  for (int32_t y = 0; y < layer.height; ++y) {
    auto* row = reinterpret_cast<Pixel8*>(static_cast<uint8_t*>(in->data) + size_t(y) * size_t(in->rowBytes));
    for (int32_t x = 0; x < layer.width; ++x) {
      const uint8_t* p = layer.Row(y) + size_t(x) * 4;
      row[x] = Pixel8{p[3], p[0], p[1], p[2]};
    }
  }
  ErrCode err = 0;
  PixelWorld* out = session.RenderFrame(in, controls, settings, &err, frame);
  EXPECT_EQ(err, 0);
  RgbaImage result;
  if (out != nullptr) {
    std::vector<uint8_t> px;
    for (int32_t y = 0; y < out->height; ++y) {
      const auto* row = reinterpret_cast<const Pixel8*>(static_cast<const uint8_t*>(out->data) +
                                                        size_t(y) * size_t(out->rowBytes));
      for (int32_t x = 0; x < out->width; ++x)
        px.insert(px.end(), {row[x].red, row[x].green, row[x].blue, row[x].alpha});
    }
    result = MakeImage(out->width, out->height, std::move(px));
  }
  host.FreeWorld(out);
  host.FreeWorld(in);
  return result;
}

Fixed ToFixed(double v) { return Fixed(std::lround(v * 65536)); }

// A PNG in any of the encodings a user may hand over, written straight with libpng.
struct Encoded {
  int32_t width, height;
  int colorType, bitDepth;
  std::vector<uint8_t> data;  // packed rows as the format stores them
  std::vector<png_color> palette;
  std::vector<png_byte> trns;
};

int WriteEncodedRows(png_structp png, png_infop info, std::FILE* f, const Encoded* e,
                     png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(e->width), png_uint_32(e->height), e->bitDepth,
               e->colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!e->palette.empty()) png_set_PLTE(png, info, e->palette.data(), int(e->palette.size()));
  if (!e->trns.empty()) png_set_tRNS(png, info, e->trns.data(), int(e->trns.size()), nullptr);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return 1;
}

bool WriteEncoded(const std::string& path, const Encoded& e) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const size_t stride = e.data.size() / size_t(e.height);
  std::vector<png_bytep> rows;
  for (int32_t y = 0; y < e.height; ++y) rows.push_back(const_cast<png_bytep>(&e.data[size_t(y) * stride]));
  const int ok = WriteEncodedRows(png, info, f, &e, rows.data());
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

// A file's pixels as RGBA through libpng's own simple reader; empty when it fails.
std::vector<uint8_t> ReadWithLibpng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

class CliTest : public testcli::ProgramTest {
 protected:
  CliTest() : ProgramTest("shadowfx_cli") {}

};

TEST_F(CliTest, RenderIsTheHostRenderWithItsOffset) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::function<void(hostsim::Controls&)> controls;
    int32_t quality, downsample;
  };
  const Case cases[] = {
      {"defaults", {}, [](hostsim::Controls&) {}, 1, 1},
      {"every control, high quality",
       {"--color", "#3366cc", "--angle", "33.3", "--distance", "7.25", "--blur", "3.5",
        "--intensity", "40"},
       [](hostsim::Controls& c) {
         c.color.red = 0x33, c.color.green = 0x66, c.color.blue = 0xcc;
         c.angle = ToFixed(33.3), c.distance = ToFixed(7.25), c.blur = ToFixed(3.5),
         c.intensity = ToFixed(40);
       },
       1, 1},
      {"draft preview at 1/3",
       {"--quality", "draft", "--downsample", "3", "--angle", "250", "--distance", "12.5",
        "--blur", "2", "--color", "A0B0C0"},
       [](hostsim::Controls& c) {
         c.color.red = 0xA0, c.color.green = 0xB0, c.color.blue = 0xC0;
         c.angle = ToFixed(250), c.distance = ToFixed(12.5), c.blur = ToFixed(2);
       },
       0, 3},
      {"fast compression", {"--compression", "fast"}, [](hostsim::Controls&) {}, 1, 1},
      {"small files", {"--compression", "small", "--blur", "4"},
       [](hostsim::Controls& c) { c.blur = ToFixed(4); }, 1, 1},
  };
  // Odd, unequal sides: a swapped axis or a lost edge row or column shows.
  const RgbaImage layer = RandomLayer(23, 17, 7);
  Write("layer.png", layer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"render", "layer.png", "-o", "shadow.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = Shadowfx(args);
    ASSERT_EQ(run.status, 0) << run.err;

    hostsim::RenderSettings settings;
    settings.quality = c.quality;
    settings.dsxDen = settings.dsyDen = uint32_t(c.downsample);
    hostsim::FrameSize frame;
    const RgbaImage expected = RenderInProcess(ReferenceDownsample(layer, c.downsample), c.controls, settings, &frame);
    const RgbaImage got = Read("shadow.png");
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.pixels == expected.pixels);
    // libpng, which the program's own reader does not use for such a file, agrees.
    EXPECT_TRUE(ReadWithLibpng(At("shadow.png")) == expected.pixels);
    EXPECT_TRUE(got.hasOffset);
    EXPECT_EQ(got.offsetX, -frame.originX);
    EXPECT_EQ(got.offsetY, -frame.originY);
    std::ostringstream line;
    line << "shadow.png: " << frame.width << "x" << frame.height << ", origin " << frame.originX
         << "," << frame.originY << "\n";
    EXPECT_EQ(run.out, line.str());
    EXPECT_EQ(run.err, "");
  }
}

// A frame large enough to be cut into bands on the idle cores is the same file as the
// frame rendered in one piece.
TEST_F(CliTest, ALargeFrameIsTheHostRenderInOnePiece) {
  const RgbaImage layer = RandomLayer(1500, 900, 21);
  Write("layer.png", layer);
  struct Case {
    std::vector<std::string> options;
    std::function<void(hostsim::Controls&)> controls;
    int32_t quality, downsample;
  };
  const Case cases[] = {
      {{"--blur", "50", "--distance", "5.4", "--intensity", "100"},
       [](hostsim::Controls& c) { c.blur = ToFixed(50), c.distance = ToFixed(5.4), c.intensity = ToFixed(100); },
       1, 1},
      {{"--blur", "3", "--angle", "300", "--distance", "9.7", "--quality", "draft", "--downsample", "2"},
       [](hostsim::Controls& c) { c.blur = ToFixed(3), c.angle = ToFixed(300), c.distance = ToFixed(9.7); }, 0, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "layer.png", "-o", "shadow.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = Shadowfx(args);
    ASSERT_EQ(run.status, 0) << run.err;
    hostsim::RenderSettings settings;
    settings.quality = c.quality;
    settings.dsxDen = settings.dsyDen = uint32_t(c.downsample);
    hostsim::FrameSize frame;
    const RgbaImage expected = RenderInProcess(ReferenceDownsample(layer, c.downsample), c.controls, settings, &frame);
    const RgbaImage got = Read("shadow.png");
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.pixels == expected.pixels);
  }
}

// A frame the module caps at its largest side holds less than the shadow: the render goes
// on, and says so. One that just fits says nothing.
TEST_F(CliTest, AShadowCutByTheFramesLimitIsSaid) {
  Write("layer.png", RandomLayer(29990, 2, 5));
  struct Case {
    const char* distance;
    bool cut;
  };
  for (const Case& c : {Case{"300", true}, Case{"0", false}}) {
    SCOPED_TRACE(c.distance);
    const Outcome run =
        Shadowfx({"render", "layer.png", "-o", "shadow.png", "--distance", c.distance, "--angle", "90", "--blur", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("warning: layer.png: the layer with its shadow would be") != std::string::npos, c.cut)
        << run.err;
    const int32_t width = Read("shadow.png").width;
    EXPECT_TRUE(c.cut ? width == 30000 : width < 30000) << width;
  }
}

// A reduced layer that libpng reads (any file but a small plain 8-bit one) is reduced band
// by band as its rows are decoded: the host's render of the whole layer's reduction, a short
// last band and a short last block of rows included.
TEST_F(CliTest, AReducedLayerReadInBandsIsTheHostRenderOfItsReduction) {
  // Grey with alpha, and wide, so that its rows come in several bands.
  Encoded grey{20000, 121, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {}, {}, {}};
  const RgbaImage random = RandomLayer(grey.width, grey.height, 9);
  std::vector<uint8_t> rgba;
  for (size_t i = 0; i < random.pixels.size(); i += 4) {
    grey.data.insert(grey.data.end(), {random.pixels[i], random.pixels[i + 3]});
    rgba.insert(rgba.end(), {random.pixels[i], random.pixels[i], random.pixels[i], random.pixels[i + 3]});
  }
  ASSERT_TRUE(WriteEncoded(At("grey.png"), grey));
  const RgbaImage layer = MakeImage(grey.width, grey.height, std::move(rgba));
  for (int32_t factor : {3, 7}) {
    SCOPED_TRACE(factor);
    const Outcome run = Shadowfx({"render", "grey.png", "-o", "shadow.png", "--downsample", std::to_string(factor),
                                  "--blur", "3", "--composite"});
    ASSERT_EQ(run.status, 0) << run.err;
    hostsim::RenderSettings settings;
    settings.dsxDen = settings.dsyDen = uint32_t(factor);
    hostsim::FrameSize frame;
    const RgbaImage reduced = ReferenceDownsample(layer, factor);
    RgbaImage expected =
        RenderInProcess(reduced, [](hostsim::Controls& c) { c.blur = ToFixed(3); }, settings, &frame);
    shadowfx::DrawLayerOver(&expected, reduced, frame.originX, frame.originY);
    const RgbaImage got = Read("shadow.png");
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.pixels == expected.pixels);
  }
}

// At 1/N the module caps a side at the cap's reduced pixels once N times it passes the cap,
// which leaves the frame's far part empty: the frame is the shadow's own extent, the host's
// render of the layer without that empty part, and holds the whole shadow.
TEST_F(CliTest, AReducedFrameAtTheLimitIsItsOwnExtent) {
  const RgbaImage layer = RandomLayer(29990, 8, 6);
  Write("layer.png", layer);
  const Outcome run = Shadowfx({"render", "layer.png", "-o", "shadow.png", "--downsample", "2", "--distance", "300",
                                "--angle", "90", "--blur", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  hostsim::RenderSettings settings;
  settings.dsxDen = settings.dsyDen = 2;
  hostsim::FrameSize frame;
  const RgbaImage capped = RenderInProcess(
      ReferenceDownsample(layer, 2),
      [](hostsim::Controls& c) { c.distance = ToFixed(300), c.angle = ToFixed(90), c.blur = ToFixed(2); }, settings,
      &frame);
  ASSERT_EQ(capped.width, 30000);
  const RgbaImage got = Read("shadow.png");
  // 150 reduced pixels to the right, one of rounding room, twice Blur at 1/2.
  ASSERT_EQ(got.width, 14995 + 150 + 1 + 2);
  ASSERT_EQ(got.height, capped.height);
  for (int32_t y = 0; y < got.height; ++y) {
    ASSERT_TRUE(std::equal(got.Row(y), got.Row(y) + size_t(got.width) * 4, capped.Row(y))) << "row " << y;
    const uint8_t* rest = capped.Row(y) + size_t(got.width) * 4;
    ASSERT_TRUE(std::all_of(rest, rest + size_t(capped.width - got.width) * 4, [](uint8_t v) { return v == 0; }));
  }
}

// The layer over its shadow, with the shadow right under it (no offset, no blur, black),
// at pixels whose values follow from the straight-alpha "over" rounded to nearest.
TEST_F(CliTest, CompositeDrawsTheLayerOverItsShadow) {
  Write("layer.png", MakeImage(3, 2, {200, 100, 50, 255, 200, 100, 50, 128, 9, 9, 9, 0,  //
                                      10, 20, 30, 255,   1, 2, 3, 0,          0, 0, 255, 64}));
  struct Case {
    std::vector<std::string> extra;
    int32_t width, height;          // the frame: the layer and one more column and row
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {{}, 4, 3,
       {200, 100, 50, 255, 134, 67, 33, 192,    0, 0, 0, 0,           0, 0, 0, 0,  //
        10, 20, 30, 255,   0, 0, 0, 0,          0, 0, 146, 112,       0, 0, 0, 0,  //
        0, 0, 0, 0,        0, 0, 0, 0,          0, 0, 0, 0,           0, 0, 0, 0}},
      {{"--background", "ffffff"}, 4, 3,
       {200, 100, 50, 255, 164, 113, 88, 255,   255, 255, 255, 255,   255, 255, 255, 255,  //
        10, 20, 30, 255,   255, 255, 255, 255,  143, 143, 207, 255,   255, 255, 255, 255,  //
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,   255, 255, 255, 255}},
      // At 1/2 the layer is 2 x 1: a full block, and a partial one of the last column; colour
      // weighted by alpha, so the transparent pixels' colour does not count.
      {{"--downsample", "2"}, 3, 2,
       {90, 50, 31, 220,   0, 0, 136, 60,   0, 0, 0, 0,  //
        0, 0, 0, 0,        0, 0, 0, 0,      0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? "plain" : c.extra[0]);
    std::vector<std::string> args = {"render", "layer.png", "-o", "out.png", "--composite",
                                     "--distance", "0", "--blur", "0", "--color", "000000"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome run = Shadowfx(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const RgbaImage got = Read("out.png");
    ASSERT_EQ(got.width, c.width);
    ASSERT_EQ(got.height, c.height);
    EXPECT_EQ(got.pixels, c.expected);
  }
}

// Every encoding renders as its 8-bit RGBA equivalent does.
TEST_F(CliTest, AnyPngEncodingIsReadAsItsRgba) {
  const int32_t w = 5, h = 3;
  std::vector<Encoded> encodings;
  std::vector<RgbaImage> equivalents;
  std::mt19937 rng(11);
  auto add = [&](Encoded e, std::vector<uint8_t> rgba) {
    encodings.push_back(std::move(e));
    equivalents.push_back(MakeImage(w, h, std::move(rgba)));
  };
  {  // grey, 8 bits, no alpha: opaque
    Encoded e{w, h, PNG_COLOR_TYPE_GRAY, 8, {}, {}, {}};
    std::vector<uint8_t> rgba;
    for (int i = 0; i < w * h; ++i) {
      const uint8_t g = uint8_t(rng());
      e.data.push_back(g);
      rgba.insert(rgba.end(), {g, g, g, 255});
    }
    add(e, rgba);
  }
  {  // grey, 2 bits: four levels spread over 0..255; rows padded to whole bytes
    Encoded e{w, h, PNG_COLOR_TYPE_GRAY, 2, {}, {}, {}};
    std::vector<uint8_t> rgba;
    for (int y = 0; y < h; ++y) {
      uint16_t packed = 0;
      for (int x = 0; x < w; ++x) {
        const int level = int(rng() % 4);
        packed = uint16_t(packed | (level << (14 - 2 * x)));
        const uint8_t g = uint8_t(level * 85);
        rgba.insert(rgba.end(), {g, g, g, 255});
      }
      e.data.push_back(uint8_t(packed >> 8));
      e.data.push_back(uint8_t(packed));
    }
    add(e, rgba);
  }
  {  // grey and alpha, 16 bits (values whose high byte is the 8-bit value)
    Encoded e{w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {}, {}, {}};
    std::vector<uint8_t> rgba;
    for (int i = 0; i < w * h; ++i) {
      const uint8_t g = uint8_t(rng()), a = uint8_t(rng());
      e.data.insert(e.data.end(), {g, g, a, a});
      rgba.insert(rgba.end(), {g, g, g, a});
    }
    add(e, rgba);
  }
  {  // palette with transparency for the first entries only; the rest opaque
    Encoded e{w, h, PNG_COLOR_TYPE_PALETTE, 8, {}, {}, {}};
    for (int i = 0; i < 6; ++i) e.palette.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    e.trns = {0, 90, 200};
    std::vector<uint8_t> rgba;
    for (int i = 0; i < w * h; ++i) {
      const uint8_t k = uint8_t(i % 6);
      e.data.push_back(k);
      const png_color& p = e.palette[k];
      rgba.insert(rgba.end(), {p.red, p.green, p.blue, k < 3 ? e.trns[k] : uint8_t(255)});
    }
    add(e, rgba);
  }
  {  // RGB, 16 bits, no alpha
    Encoded e{w, h, PNG_COLOR_TYPE_RGB, 16, {}, {}, {}};
    std::vector<uint8_t> rgba;
    for (int i = 0; i < w * h; ++i) {
      const uint8_t r = uint8_t(rng()), g = uint8_t(rng()), b = uint8_t(rng());
      e.data.insert(e.data.end(), {r, r, g, g, b, b});
      rgba.insert(rgba.end(), {r, g, b, 255});
    }
    add(e, rgba);
  }
  for (size_t i = 0; i < encodings.size(); ++i) {
    SCOPED_TRACE("encoding " + std::to_string(i));
    ASSERT_TRUE(WriteEncoded(At("encoded.png"), encodings[i]));
    Write("plain.png", equivalents[i]);
    const std::vector<std::string> options = {"--composite", "--angle", "200", "--distance", "1.5"};
    std::vector<std::string> a = {"render", "encoded.png", "-o", "a.png"}, b = {"render", "plain.png", "-o", "b.png"};
    a.insert(a.end(), options.begin(), options.end());
    b.insert(b.end(), options.begin(), options.end());
    ASSERT_EQ(Shadowfx(a).status, 0);
    ASSERT_EQ(Shadowfx(b).status, 0);
    EXPECT_EQ(Slurp(At("a.png")), Slurp(At("b.png")));
  }
}

TEST_F(CliTest, ManyFramesAtATimeGiveTheSameFiles) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    inputs.push_back("frame" + std::to_string(i) + ".png");
    Write(inputs.back(), RandomLayer(9 + 5 * i, 31 - 3 * i, uint32_t(100 + i)));
  }
  for (const char* jobs : {"1", "4"}) {
    std::vector<std::string> args = {"render", "-j", jobs, "--blur", "4", "--intensity", "150",
                                     "-o", std::string("out") + jobs + "/"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Outcome run = Shadowfx(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 6);
  }
  for (const std::string& input : inputs) {
    const std::string one = Slurp(At("out1/" + input)), four = Slurp(At("out4/" + input));
    EXPECT_FALSE(one.empty()) << input;
    EXPECT_EQ(one, four) << input;
  }
}

// A shared library that lacks the two entry points: the one libpng lives in.
std::string LibraryWithoutEntryPoints() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&png_create_read_struct), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

TEST_F(CliTest, RefusalsLeaveNoFileAndTheInputUntouched) {
  Write("in.png", RandomLayer(6, 4, 3));
  const std::string png = Slurp(At("in.png"));
  auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(At(name), std::ios::binary) << bytes;
  };
  put("cut.png", png.substr(0, png.size() / 2));
  std::string flipped = png;
  flipped[png.find("IDAT") + 6] ^= 0x5A;  // inside the compressed data
  put("bad.png", flipped);
  put("text.png", "not an image\n");
  put("locked.png", png);
  chmod(At("locked.png").c_str(), 0);
  fs::create_directory(work / "folder.png");
  fs::create_directory(work / "sub");
  fs::create_symlink("in.png", work / "link.png");
  Write("wide.png", RandomLayer(30001, 1, 5));
  const std::string library = LibraryWithoutEntryPoints();
  ASSERT_FALSE(library.empty());
  // The module as a download cut short leaves it; the system's loader died of it.
  const std::string module = Slurp(SHADOWFX_MODULE_PATH);
  put("cut.so", module.substr(0, 100000));

  struct Case {
    std::vector<std::string> args;
    std::string expected;  // the one line on stderr
    bool needsPermissions = false;
    int status = -1;  // the exit status, where it matters beyond not being 0
  };
  const Case cases[] = {
      {{"missing.png", "-o", "out.png"}, "shadowfx: missing.png: cannot open: No such file or directory"},
      {{"locked.png", "-o", "out.png"}, "shadowfx: locked.png: cannot open: Permission denied", true},
      {{"folder.png", "-o", "out.png"}, "shadowfx: folder.png: is a directory"},
      {{"cut.png", "-o", "out.png"}, "shadowfx: cut.png: truncated PNG file"},
      {{"bad.png", "-o", "out.png"}, "shadowfx: bad.png: corrupt PNG file ("},
      {{"text.png", "-o", "out.png"}, "shadowfx: text.png: not a PNG file"},
      {{"wide.png", "-o", "out.png"}, "shadowfx: wide.png: image is 30001x1 pixels, larger than 30000 on a side"},
      {{"in.png", "-o", "nowhere/out.png"}, "shadowfx: nowhere/out.png: cannot write: No such file or directory"},
      {{"in.png", "-o", "in.png"}, "shadowfx: in.png: is the input file; choose another output"},
      {{"in.png", "-o", "sub/../in.png"}, "shadowfx: sub/../in.png: is the input file; choose another output"},
      {{"in.png", "-o", "link.png"}, "shadowfx: link.png: is the input file; choose another output"},
      {{"in.png", "-o", "out.png", "--module", library}, "shadowfx: " + library + ": no entry point FilterMain"},
      {{"in.png", "-o", "out.png", "--module", "in.png"}, "shadowfx: in.png: cannot load module: "},
      {{"in.png", "-o", "out.png", "--module", "cut.so"},
       "shadowfx: cut.so: cannot load module: the file is cut short: its headers promise " +
           std::to_string(module.size()) + " bytes, it holds 100000\n",
       false, 1},
      {{"in.png", "-o", "out.png", "--frobnicate"}, "shadowfx: --frobnicate: unknown option"},
      {{"in.png", "-o", "out.png", "--distance", "300.5"}, "shadowfx: --distance: 300.5 is outside the range 0 to 300"},
      {{"in.png", "-o", "out.png", "--blur", "51"}, "shadowfx: --blur: 51 is outside the range 0 to 50"},
      {{"in.png", "-o", "out.png", "--intensity", "-0.25"}, "shadowfx: --intensity: -0.25 is outside the range 0 to 600"},
  };
  const std::set<std::string> before = Listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.needsPermissions && geteuid() == 0) continue;  // the superuser reads anything
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Shadowfx(args);
    EXPECT_NE(run.status, 0);
    if (c.status != -1) {
      EXPECT_EQ(run.status, c.status);
    }
    EXPECT_EQ(run.err.rfind(c.expected, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(Slurp(At("in.png")), png);
  }
}

TEST_F(CliTest, InfoShowsWhatTheModuleDeclares) {
  std::string error;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(SHADOWFX_MODULE_PATH, &error);
  ASSERT_TRUE(module) << error;
  hostsim::Host host;
  hostsim::Session session(host, *module);
  std::vector<hostsim::Registration> registrations;
  ASSERT_EQ(session.Register(&registrations), 0);
  ASSERT_EQ(session.GlobalSetup(), 0);
  ASSERT_EQ(session.ParamsSetup(), 0);
  std::string about;
  ASSERT_EQ(session.About(&about), 0);
  ASSERT_EQ(registrations.size(), 1u);
  const hostsim::Registration& r = registrations[0];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);

  const Outcome run = Shadowfx({"info", "--module", SHADOWFX_MODULE_PATH});
  ASSERT_EQ(run.status, 0) << run.err;
  auto shows = [&](const std::string& text) { EXPECT_NE(run.out.find(text), std::string::npos) << text; };
  shows(r.nameKey.substr(r.nameKey.find('=') + 1) + "\n");
  shows(r.matchName);
  shows(r.categoryKey.substr(r.categoryKey.find('=') + 1) + "\n");
  shows(r.entryPoint);
  for (const ParamDef& p : host.params) shows(p.name);
  shows("default 120 degrees");
  shows("default 5     valid 0 to 300");
  shows("default 5     valid 0 to 50");
  shows("default 0     valid 0 to 600");
  std::istringstream lines(hostsim::Host::ShowText(about, local.tm_year + 1900));
  for (std::string line; std::getline(lines, line);) shows("  " + line + "\n");
  EXPECT_EQ(run.out.find("#{"), std::string::npos);
}

TEST_F(CliTest, SampleLayerHasHardAndSoftEdges) {
  const Outcome run = Shadowfx({"sample", "sample.png", "--size", "96x64"});
  ASSERT_EQ(run.status, 0) << run.err;
  const RgbaImage image = Read("sample.png");
  ASSERT_EQ(image.width, 96);
  ASSERT_EQ(image.height, 64);
  int transparent = 0, opaque = 0, partial = 0;
  for (size_t i = 3; i < image.pixels.size(); i += 4) {
    const uint8_t a = image.pixels[i];
    (a == 0 ? transparent : a == 255 ? opaque : partial) += 1;
  }
  EXPECT_GT(transparent, 0);
  EXPECT_GT(opaque, 0);
  EXPECT_GT(partial, 0);
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(CliTest, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
