// Writes small PNG files of every colour type and bit depth (each plain, interlaced, and with
// a transparent colour where the type allows one, some with an offset) into a folder, so
// that a fuzz run of the PNG readers starts from every way a file can hold its pixels.
// Usage: make_png_seeds FOLDER
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Seed {
  int colorType;
  int depth;
  bool interlaced;
  bool transparency;
  bool offset;
};

const char* TypeName(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return "grey";
    case PNG_COLOR_TYPE_RGB: return "rgb";
    case PNG_COLOR_TYPE_PALETTE: return "palette";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "greyalpha";
    default: return "rgba";
  }
}

int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// Rows of samples packed as the file holds them: a ramp, a hard edge, some noise, so that
// every row filter and an all-clear and an opaque run appear.
std::vector<std::vector<png_byte>> Rows(const Seed& s, int width, int height) {
  const int channels = Channels(s.colorType);
  const uint32_t most = (1u << s.depth) - 1;
  uint32_t noise = 0x9E3779B9u;
  std::vector<std::vector<png_byte>> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    std::vector<uint32_t> samples;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        noise = noise * 1664525u + 1013904223u;
        uint32_t v = y == 2 ? noise >> 8 : x < width / 3 ? uint32_t(x * 97 + y * 31 + c * 53) : x < width * 2 / 3 ? 0 : most;
        if ((s.colorType & PNG_COLOR_MASK_ALPHA) != 0 && c == channels - 1) v = x < 2 ? 0 : x > width - 3 ? most : v;
        samples.push_back(v & most);
      }
    std::vector<png_byte>& row = rows[size_t(y)];
    if (s.depth >= 8) {
      for (uint32_t v : samples) {
        if (s.depth == 16) row.push_back(png_byte(v >> 8));
        row.push_back(png_byte(v));
      }
    } else {
      row.assign((samples.size() * size_t(s.depth) + 7) / 8, 0);
      for (size_t i = 0; i < samples.size(); ++i) {
        const size_t bit = i * size_t(s.depth);
        row[bit / 8] = png_byte(row[bit / 8] | samples[i] << (8 - s.depth - int(bit % 8)));
      }
    }
  }
  return rows;
}

// What the file holds besides its header: palette and transparency, built before libpng is
// called, so that nothing of C++ lies between libpng's setjmp and its longjmp.
struct Parts {
  std::vector<std::vector<png_byte>> rows;
  std::vector<png_bytep> pointers;
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  png_color_16 colour{};
};

bool Encode(std::FILE* file, const Seed& s, int width, int height, Parts& p) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), s.depth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!p.palette.empty()) png_set_PLTE(png, info, p.palette.data(), int(p.palette.size()));
  if (!p.alphas.empty()) png_set_tRNS(png, info, p.alphas.data(), int(p.alphas.size()), nullptr);
  else if (s.transparency) png_set_tRNS(png, info, nullptr, 0, &p.colour);
  if (s.offset) png_set_oFFs(png, info, -3, 17, PNG_OFFSET_PIXEL);
  png_set_rows(png, info, p.pointers.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool Write(const std::string& path, const Seed& s) {
  // Odd sizes, so that sub-byte rows end inside a byte and interlacing leaves passes empty.
  const int width = s.depth < 8 ? 9 : s.depth == 8 ? 10 : 7, height = 5;
  Parts p;
  p.rows = Rows(s, width, height);
  for (auto& row : p.rows) p.pointers.push_back(row.data());
  if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 1 << s.depth; ++i) p.palette.push_back({png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 5)});
    // Fewer alphas than entries: the rest are opaque.
    if (s.transparency)
      for (size_t i = 0; i < (p.palette.size() + 1) / 2; ++i) p.alphas.push_back(png_byte(i * 60));
  } else {
    const png_uint_16 clear = png_uint_16((1u << s.depth) - 1);
    p.colour = {0, clear, clear, clear, clear};
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool encoded = Encode(file, s, width, height, p);
  return std::fclose(file) == 0 && encoded;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_png_seeds FOLDER\n");
    return 2;
  }
  const struct {
    int colorType;
    std::vector<int> depths;
  } types[] = {
      {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
      {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}}, {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
      {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
  };
  int written = 0;
  for (const auto& type : types) {
    const bool canBeTransparent = (type.colorType & PNG_COLOR_MASK_ALPHA) == 0;
    for (int depth : type.depths) {
      for (int form = 0; form < (canBeTransparent ? 3 : 2); ++form) {
        const Seed s{type.colorType, depth, form == 1, form == 2, form == 1 && depth == 8};
        const std::string path = std::string(argv[1]) + "/" + TypeName(s.colorType) + std::to_string(depth) +
                                 (s.interlaced ? "_interlaced" : "") + (s.transparency ? "_trns" : "") +
                                 (s.offset ? "_offset" : "") + ".png";
        if (!Write(path, s)) {
          std::fprintf(stderr, "make_png_seeds: %s: cannot write\n", path.c_str());
          return 1;
        }
        ++written;
      }
    }
  }
  std::fprintf(stderr, "make_png_seeds: %d files in %s\n", written, argv[1]);
  return 0;
}
