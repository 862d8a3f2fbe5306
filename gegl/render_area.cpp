#include "gegl/render_area.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "effect/effect_setup.h"
#include "effect/frame_size.h"
#include "effect/layer_pixels.h"
#include "effect/pixel_rows.h"
#include "gegl/shared_effect.h"
#include "hostsim/large_blocks.h"

namespace shadowfx_gegl {
namespace {

// Rows of rect at a time that fit in a few megabytes of format's pixels (at least one).
int32_t RowsAtATime(const GeglRectangle& rect, const PixelFormat& format) {
  const size_t row = size_t(rect.width) * size_t(format.Bytes());
  return int32_t(std::clamp<size_t>((size_t(4) << 20) / std::max<size_t>(row, 1), 1, size_t(rect.height)));
}

// Transparent pixels over rect of the output at level (the level's own coordinates).
void Clear(GeglBuffer* output, const GeglRectangle& rect, int level, const PixelFormat& format) {
  if (IsEmpty(rect)) return;
  if (level == 0) {
    gegl_buffer_clear(output, &rect);
    return;
  }
  // A level's pixels are set through a linear buffer: zeros, some rows at a time.
  const int32_t rows = RowsAtATime(rect, format);
  std::vector<uint8_t> zeros(size_t(rect.width) * size_t(rows) * size_t(format.Bytes()), 0);
  for (int32_t y = 0; y < rect.height; y += rows) {
    const GeglRectangle part{rect.x, rect.y + y, rect.width, std::min(rows, rect.height - y)};
    gegl_buffer_set(output, &part, level, format.pixels, zeros.data(), GEGL_AUTO_ROWSTRIDE);
  }
}

// The parts of roi outside inside, made transparent.
void ClearAround(GeglBuffer* output, const GeglRectangle& roi, const GeglRectangle& inside, int level,
                 const PixelFormat& format) {
  if (IsEmpty(inside)) {
    Clear(output, roi, level, format);
    return;
  }
  const int64_t r = int64_t(roi.x) + roi.width, b = int64_t(roi.y) + roi.height;
  const int64_t ir = int64_t(inside.x) + inside.width, ib = int64_t(inside.y) + inside.height;
  const GeglRectangle parts[4] = {
      {roi.x, roi.y, roi.width, inside.y - roi.y},
      {roi.x, int32_t(ib), roi.width, int32_t(b - ib)},
      {roi.x, inside.y, inside.x - roi.x, inside.height},
      {int32_t(ir), inside.y, int32_t(r - ir), inside.height},
  };
  for (const GeglRectangle& p : parts) Clear(output, p, level, format);
}

double ScaleOf(int level) { return 1.0 / double(int64_t(1) << level); }

// What one thread keeps from tile to tile: worlds of the last size asked, and rows. Its
// rectangles are in the level's own coordinates.
class TileRenderer {
 public:
  TileRenderer(const ShadowPlan& plan, const GeglRectangle& layer, GeglBuffer* input, GeglBuffer* output, int level,
               const PixelFormat& format, Worker& worker)
      : plan_(plan),
        layer_(layer),
        input_(input),
        output_(output),
        level_(level),
        scale_(ScaleOf(level)),
        format_(format),
        toPixels_(format.Exact() ? nullptr : babl_fish(format.shadow, format.pixels)),
        worker_(worker) {}
  ~TileRenderer() {
    worker_.host.FreeWorld(layerWorld_);
    worker_.host.FreeWorld(outWorld_);
  }

  // The tile's own pixels into the output; false with *cause set.
  bool Render(const GeglRectangle& own, const GeglRectangle& frame, std::string* cause) {
    hostsim::Host& host = worker_.host;
    host.Activate();
    const GeglRectangle world = Overlap(Grown(own, plan_.margin), frame);
    GeglRectangle part = Overlap(Moved(world, -plan_.shift.wholeX, -plan_.shift.wholeY), layer_);
    const bool empty = IsEmpty(part);
    // No layer falls into the world: one transparent pixel stands for it.
    if (empty) part = {world.x - plan_.shift.wholeX, world.y - plan_.shift.wholeY, 1, 1};
    if (!Fit(&layerWorld_, part, cause) || !Fit(&outWorld_, world, cause)) return false;
    auto* data = static_cast<uint8_t*>(layerWorld_->data);
    const size_t stride = size_t(layerWorld_->rowBytes);
    if (empty) {
      std::memset(data, 0, 4);
    } else {
      // The module takes the layer's alpha, in 8 bits.
      gegl_buffer_get(input_, &part, scale_, format_.shadow, data, int(stride), GEGL_ABYSS_NONE);
      for (int32_t y = 0; y < part.height; ++y) shadowfx::RgbaToArgbRow(data + y * stride, data + y * stride, part.width);
    }

    const hostsim::RenderSettings render = shadowfx::RenderSettingsFor(plan_.settings);
    hostsim::Session& session = worker_.session;
    shadowfx::ClearModuleMessage(host);
    hostsim::FrameSize setup;
    ErrCode err = session.FrameSetup(layerWorld_, plan_.settings.controls, render, &setup);
    // The world placed where it lies in the frame: the part's top-left corner where the
    // whole render would put it.
    const hostsim::FrameSize placed{world.width, world.height, part.x - world.x, part.y - world.y};
    if (err == 0) err = session.Render(layerWorld_, plan_.settings.controls, render, placed, outWorld_);
    if (err != 0) {
      *cause = "render failed: " + shadowfx::ModuleMessage(host, err);
      return false;
    }

    const size_t pixels = size_t(own.width) * size_t(own.height);
    rows_.resize(pixels * 4);
    const shadowfx::RgbaRows out{rows_.data(), size_t(own.width) * 4, own.width, own.height};
    const GeglRectangle drawn = Overlap(own, layer_);
    const bool over = plan_.settings.composite && !IsEmpty(drawn);
    if (format_.Exact()) {
      shadowfx::ConstRgbaRows layerRows;
      if (over) {
        layerPixels_.resize(size_t(drawn.width) * size_t(drawn.height) * 4);
        gegl_buffer_get(input_, &drawn, scale_, format_.pixels, layerPixels_.data(), drawn.width * 4, GEGL_ABYSS_NONE);
        layerRows = {layerPixels_.data(), size_t(drawn.width) * 4, drawn.width, drawn.height};
      }
      shadowfx::ComposeWorldArea(*outWorld_, own.x - world.x, own.y - world.y, out, nullptr,
                                 over ? &layerRows : nullptr, drawn.x - own.x, drawn.y - own.y);
      gegl_buffer_set(output_, &own, level_, format_.pixels, rows_.data(), own.width * 4);
      return true;
    }
    // A deeper layer: the shadow in its format, and the layer's own values over it.
    shadowfx::ComposeWorldArea(*outWorld_, own.x - world.x, own.y - world.y, out, nullptr, nullptr, 0, 0);
    deep_.resize(pixels * 4);
    babl_process(toPixels_, rows_.data(), deep_.data(), long(pixels));
    if (over) {
      layerDeep_.resize(size_t(drawn.width) * size_t(drawn.height) * 4);
      gegl_buffer_get(input_, &drawn, scale_, format_.pixels, layerDeep_.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
      for (int32_t y = 0; y < drawn.height; ++y) {
        const float* l = &layerDeep_[size_t(y) * size_t(drawn.width) * 4];
        float* o = &deep_[(size_t(drawn.y - own.y + y) * size_t(own.width) + size_t(drawn.x - own.x)) * 4];
        for (int32_t x = 0; x < drawn.width; ++x, l += 4, o += 4) OverPremultiplied(l, o);
      }
    }
    gegl_buffer_set(output_, &own, level_, format_.pixels, deep_.data(), GEGL_AUTO_ROWSTRIDE);
    return true;
  }

 private:
  // The layer's premultiplied pixel over the shadow's in *under; where the layer is opaque
  // its values pass as they are.
  static void OverPremultiplied(const float layer[4], float under[4]) {
    const float k = 1.0f - std::clamp(layer[3], 0.0f, 1.0f);
    for (int i = 0; i < 4; ++i) under[i] = k == 0 ? layer[i] : layer[i] + under[i] * k;
  }

  // *world as a world of rect's size, the last one when it has it.
  bool Fit(PixelWorld** world, const GeglRectangle& rect, std::string* cause) {
    if (*world != nullptr && ((*world)->width != rect.width || (*world)->height != rect.height)) {
      worker_.host.FreeWorld(*world);
      *world = nullptr;
    }
    // Every pixel is written before it is read: by the layer's rows, by the render.
    if (*world == nullptr) *world = worker_.host.MakeWorld(rect.width, rect.height, false, 0, true, false, false);
    if (*world == nullptr) {
      *cause = "the host cannot hold a world of " + std::to_string(rect.width) + "x" + std::to_string(rect.height) +
               " pixels";
      return false;
    }
    return true;
  }

  const ShadowPlan& plan_;
  const GeglRectangle layer_;
  GeglBuffer* const input_;
  GeglBuffer* const output_;
  const int level_;
  const double scale_;
  const PixelFormat format_;
  const Babl* const toPixels_;
  Worker& worker_;
  PixelWorld* layerWorld_ = nullptr;
  PixelWorld* outWorld_ = nullptr;
  std::vector<uint8_t> rows_;
  std::vector<uint8_t> layerPixels_;
  std::vector<float> deep_;
  std::vector<float> layerDeep_;
};

}  // namespace

bool RenderArea(const ShadowPlan& plan, const GeglRectangle& fullLayer, GeglBuffer* input, GeglBuffer* output,
                const GeglRectangle& fullRoi, int level, const PixelFormat& format, std::string* cause) {
  const GeglRectangle layer = Reduced(fullLayer, level), roi = Reduced(fullRoi, level);
  const GeglRectangle frame = plan.Frame(layer);
  const GeglRectangle area = Overlap(roi, frame);
  ClearAround(output, roi, area, level, format);
  if (IsEmpty(area)) return true;
  SharedEffect* effect = SharedEffect::Get(cause);
  if (effect == nullptr) return false;

  const int32_t columns = (area.width + kTileSide - 1) / kTileSide, rows = (area.height + kTileSide - 1) / kTileSide;
  const int tiles = columns * rows;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::string firstCause;  // empty: out of memory
  // The first failure's cause, made by why(); nothing thrown.
  auto fail = [&](auto why) noexcept {
    std::lock_guard<std::mutex> guard(lock);
    if (failed.exchange(true)) return;
    try {
      firstCause = why();
    } catch (...) {
      firstCause.clear();
    }
  };
  // Each of GEGL's threads takes tiles until none is left, through a session of its own.
  // Nothing may be thrown into GEGL's threads.
  gegl_parallel_distribute(tiles, [&](gint, gint) {
    try {
      std::string why;
      TakenWorker worker(*effect, &why);
      if (worker.get() == nullptr) {
        fail([&] { return why; });
        return;
      }
      try {
        TileRenderer renderer(plan, layer, input, output, level, format, *worker.get());
        for (int t = next++; t < tiles && !failed.load(); t = next++) {
          const int32_t tx = t % columns, ty = t / columns;
          const int32_t x = area.x + tx * kTileSide, y = area.y + ty * kTileSide;
          const GeglRectangle own{x, y, std::min(kTileSide, area.x + area.width - x),
                                  std::min(kTileSide, area.y + area.height - y)};
          if (!renderer.Render(own, frame, &why)) {
            fail([&] { return "shadowfx: " + effect->path() + ": " + why; });
            break;
          }
        }
      } catch (...) {
        worker.Discard();
        throw;
      }
    } catch (...) {
      fail([] { return std::string(); });
    }
    // What this thread kept for the next tile goes back: it is the host's thread.
    hostsim::ReleaseKeptBlocks();
  });
  if (failed.load()) {
    *cause = firstCause;
    return false;
  }
  return true;
}

void PassThrough(const GeglRectangle& fullLayer, GeglBuffer* input, GeglBuffer* output, const GeglRectangle& fullRoi,
                 int level, const PixelFormat& format) {
  const GeglRectangle layer = Reduced(fullLayer, level), roi = Reduced(fullRoi, level);
  const GeglRectangle inside = Overlap(roi, layer);
  ClearAround(output, roi, inside, level, format);
  if (IsEmpty(inside)) return;
  if (level == 0) {
    gegl_buffer_copy(input, &inside, GEGL_ABYSS_NONE, output, &inside);
    return;
  }
  const int32_t rows = RowsAtATime(inside, format);
  std::vector<uint8_t> pixels(size_t(inside.width) * size_t(rows) * size_t(format.Bytes()));
  for (int32_t y = 0; y < inside.height; y += rows) {
    const GeglRectangle part{inside.x, inside.y + y, inside.width, std::min(rows, inside.height - y)};
    gegl_buffer_get(input, &part, ScaleOf(level), format.pixels, pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    gegl_buffer_set(output, &part, level, format.pixels, pixels.data(), GEGL_AUTO_ROWSTRIDE);
  }
}

}  // namespace shadowfx_gegl
