#include "gegl/render_area.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "effect/effect_setup.h"
#include "effect/layer_pixels.h"
#include "effect/pixel_rows.h"
#include "gegl/shared_effect.h"
#include "hostsim/large_blocks.h"

namespace shadowfx_gegl {
namespace {

// The parts of roi outside inside, made transparent.
void ClearAround(GeglBuffer* output, const GeglRectangle& roi, const GeglRectangle& inside) {
  if (IsEmpty(inside)) {
    gegl_buffer_clear(output, &roi);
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
  for (const GeglRectangle& p : parts)
    if (!IsEmpty(p)) gegl_buffer_clear(output, &p);
}

// What one thread keeps from tile to tile: worlds of the last size asked, and rows.
class TileRenderer {
 public:
  TileRenderer(const ShadowPlan& plan, const GeglRectangle& layer, GeglBuffer* input, GeglBuffer* output,
               const Babl* format, Worker& worker)
      : plan_(plan), layer_(layer), input_(input), output_(output), format_(format), worker_(worker) {}
  ~TileRenderer() {
    worker_.host.FreeWorld(layerWorld_);
    worker_.host.FreeWorld(outWorld_);
  }

  // The tile's own pixels into the output; false with *cause set.
  bool Render(const GeglRectangle& own, const GeglRectangle& frame, std::string* cause) {
    hostsim::Host& host = worker_.host;
    host.Activate();
    const GeglRectangle world = Overlap(Grown(own, plan_.margin), frame);
    GeglRectangle part = Overlap(Moved(world, -plan_.shift.dx, -plan_.shift.dy), layer_);
    const bool empty = IsEmpty(part);
    // No layer falls into the world: one transparent pixel stands for it.
    if (empty) part = {world.x - plan_.shift.dx, world.y - plan_.shift.dy, 1, 1};
    if (!Fit(&layerWorld_, part, cause) || !Fit(&outWorld_, world, cause)) return false;
    auto* data = static_cast<uint8_t*>(layerWorld_->data);
    const size_t stride = size_t(layerWorld_->rowBytes);
    if (empty) {
      std::memset(data, 0, 4);
    } else {
      gegl_buffer_get(input_, &part, 1.0, format_, data, int(stride), GEGL_ABYSS_NONE);
      for (int32_t y = 0; y < part.height; ++y) shadowfx::RgbaToArgbRow(data + y * stride, data + y * stride, part.width);
    }

    const hostsim::RenderSettings render = RenderSettingsOf(plan_.settings);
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

    rows_.resize(size_t(own.width) * size_t(own.height) * 4);
    const shadowfx::RgbaRows out{rows_.data(), size_t(own.width) * 4, own.width, own.height};
    const GeglRectangle drawn = Overlap(own, layer_);
    shadowfx::ConstRgbaRows layerRows;
    const bool over = plan_.settings.composite && !IsEmpty(drawn);
    if (over) {
      layerPixels_.resize(size_t(drawn.width) * size_t(drawn.height) * 4);
      gegl_buffer_get(input_, &drawn, 1.0, format_, layerPixels_.data(), drawn.width * 4, GEGL_ABYSS_NONE);
      layerRows = {layerPixels_.data(), size_t(drawn.width) * 4, drawn.width, drawn.height};
    }
    shadowfx::ComposeWorldArea(*outWorld_, own.x - world.x, own.y - world.y, out, nullptr, over ? &layerRows : nullptr,
                               drawn.x - own.x, drawn.y - own.y);
    gegl_buffer_set(output_, &own, 0, format_, rows_.data(), own.width * 4);
    return true;
  }

 private:
  static hostsim::RenderSettings RenderSettingsOf(const shadowfx::FrameSettings& s) {
    hostsim::RenderSettings render;
    render.quality = s.quality;
    render.dsxDen = render.dsyDen = uint32_t(s.downsample);
    return render;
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
  const Babl* const format_;
  Worker& worker_;
  PixelWorld* layerWorld_ = nullptr;
  PixelWorld* outWorld_ = nullptr;
  std::vector<uint8_t> rows_;
  std::vector<uint8_t> layerPixels_;
};

}  // namespace

bool RenderArea(const ShadowPlan& plan, const GeglRectangle& layer, GeglBuffer* input, GeglBuffer* output,
                const GeglRectangle& roi, const Babl* format, std::string* cause) {
  const GeglRectangle frame = plan.Frame(layer);
  const GeglRectangle area = Overlap(roi, frame);
  ClearAround(output, roi, area);
  if (IsEmpty(area)) return true;
  SharedEffect* effect = SharedEffect::Get(cause);
  if (effect == nullptr) return false;

  const int32_t columns = (area.width + kTileSide - 1) / kTileSide, rows = (area.height + kTileSide - 1) / kTileSide;
  const int tiles = columns * rows;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::string firstCause;
  auto fail = [&](const std::string& why) {
    std::lock_guard<std::mutex> guard(lock);
    if (!failed.exchange(true)) firstCause = why;
  };
  // Each of GEGL's threads takes tiles until none is left, through a session of its own.
  // Nothing may be thrown into GEGL's threads.
  gegl_parallel_distribute(tiles, [&](gint, gint) {
    try {
      std::string why;
      TakenWorker worker(*effect, &why);
      if (worker.get() == nullptr) {
        fail(why);
        return;
      }
      TileRenderer renderer(plan, layer, input, output, format, *worker.get());
      for (int t = next++; t < tiles && !failed.load(); t = next++) {
        const int32_t tx = t % columns, ty = t / columns;
        const int32_t x = area.x + tx * kTileSide, y = area.y + ty * kTileSide;
        const GeglRectangle own{x, y, std::min(kTileSide, area.x + area.width - x),
                                std::min(kTileSide, area.y + area.height - y)};
        if (!renderer.Render(own, frame, &why)) {
          fail("shadowfx: " + effect->path() + ": " + why);
          break;
        }
      }
    } catch (...) {
      fail("shadowfx: " + effect->path() + ": out of memory");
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

void PassThrough(const GeglRectangle& layer, GeglBuffer* input, GeglBuffer* output, const GeglRectangle& roi) {
  const GeglRectangle inside = Overlap(roi, layer);
  ClearAround(output, roi, inside);
  if (!IsEmpty(inside)) gegl_buffer_copy(input, &inside, GEGL_ABYSS_NONE, output, &inside);
}

}  // namespace shadowfx_gegl
