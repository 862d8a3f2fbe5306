// The operation in this process through GEGL's library, loaded from a folder of the test's
// own: its properties and keys as the module declares them, its bounding box where the
// module's frame lies, the input it asks for and the output a change alters, exactly; and
// rectangles asked for from several threads at once, each with the bytes of the whole.
#include <gegl-plugin.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "effect/band_margin.h"
#include "effect/controls.h"
#include "effect/effect_setup.h"
#include "effect/frame_fit.h"
#include "effect/layer_pixels.h"
#include "hostsim/module.h"
#include "tests/gegl/in_process.h"
#include "tests/support/reference_render.h"

namespace {

using testgegl::Graph;
const auto* const kGegl = ::testing::AddGlobalTestEnvironment(new testgegl::GeglProcess);

// What the module declares, read through hostsim as every front end reads it.
struct Declared {
  std::vector<ParamDef> params;
  std::string name;
};
const Declared& ModuleDeclares() {
  static const Declared d = [] {
    Declared out;
    std::string line;
    std::unique_ptr<hostsim::Module> module = shadowfx::LoadModule(SHADOWFX_MODULE_PATH, &line);
    EXPECT_TRUE(module) << line;
    hostsim::Host host;
    hostsim::Session session(host, *module);
    std::string cause;
    EXPECT_TRUE(shadowfx::RegisteredName(session, &out.name, &cause)) << cause;
    EXPECT_TRUE(shadowfx::StartEffect(session, &cause)) << cause;
    out.params = host.params;
    return out;
  }();
  return d;
}

// The module's frame for a layer of this size and these controls, through hostsim.
hostsim::FrameSize ModuleFrame(int32_t width, int32_t height, const shadowfx::FrameSettings& s) {
  std::string line;
  std::unique_ptr<hostsim::Module> module = shadowfx::LoadModule(SHADOWFX_MODULE_PATH, &line);
  hostsim::Host host;
  hostsim::Session session(host, *module);
  std::string cause;
  EXPECT_TRUE(shadowfx::StartEffect(session, &cause)) << cause;
  hostsim::FrameSize frame;
  EXPECT_TRUE(shadowfx::FrameFor(session, width, height, s, &frame));
  return frame;
}

// Equal, or both empty wherever they lie.
bool Same(const GeglRectangle& a, const GeglRectangle& b) {
  if ((a.width <= 0 || a.height <= 0) && (b.width <= 0 || b.height <= 0)) return true;
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
std::string Text(const GeglRectangle& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

TEST(GeglOperation, HasTheModulesControlsAsPropertiesAndTheKeysHostsRead) {
  const Declared& d = ModuleDeclares();
  ASSERT_EQ(d.params.size(), 5u);
  const char* name = "shadowfx:drop-shadow";
  ASSERT_TRUE(gegl_has_operation(name));
  EXPECT_STREQ(gegl_operation_get_key(name, "title"), d.name.c_str());
  EXPECT_STREQ(gegl_operation_get_key(name, "categories"), "light");
  EXPECT_STREQ(gegl_operation_get_key(name, "gimp:menu-path"), "<Image>/Filters/Light and Shadow");
  EXPECT_STREQ(gegl_operation_get_key(name, "gimp:menu-label"), (d.name + "...").c_str());
  EXPECT_NE(gegl_operation_get_key(name, "description"), nullptr);

  guint count = 0;
  GParamSpec** properties = gegl_operation_list_properties(name, &count);
  std::vector<std::string> names;
  for (guint i = 0; i < count; ++i) names.push_back(properties[i]->name);
  EXPECT_EQ(names, (std::vector<std::string>{"color", "angle", "distance", "blur", "intensity", "high-quality",
                                             "shadow-alone"}));
  ASSERT_EQ(count, 7u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g_param_spec_get_nick(properties[i]), shadowfx::ControlName(d.params[size_t(i)]));

  // Color: a colour, the declared default.
  ASSERT_TRUE(GEGL_IS_PARAM_SPEC_COLOR(properties[0]));
  uint8_t rgb[3] = {1, 2, 3};
  gegl_color_get_pixel(gegl_param_spec_color_get_default(properties[0]), babl_format("R'G'B' u8"), rgb);
  const Pixel8& deflt = d.params[shadowfx::kDeclColor].u.color.deflt;
  EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{deflt.red, deflt.green, deflt.blue}));
  // Angle: any angle typed and one turn on its slider, without the unit that gives it GIMP's
  // dial, which measures from east and follows only a one-turn range: it stood still, at
  // east, whatever the angle.
  {
    auto* a = GEGL_PARAM_SPEC_DOUBLE(properties[1]);
    const shadowfx::ControlRange r = shadowfx::RangeOf(d.params[shadowfx::kDeclAngle]);
    EXPECT_EQ(G_PARAM_SPEC_DOUBLE(properties[1])->default_value, r.deflt);
    EXPECT_EQ(G_PARAM_SPEC_DOUBLE(properties[1])->minimum, r.validMin);
    EXPECT_EQ(G_PARAM_SPEC_DOUBLE(properties[1])->maximum, r.validMax);
    EXPECT_EQ(a->ui_minimum, 0);
    EXPECT_EQ(a->ui_maximum, 360);
    EXPECT_EQ(a->ui_step_small, 1);
    EXPECT_EQ(a->ui_step_big, 15);
    EXPECT_EQ(gegl_param_spec_get_property_key(properties[1], "unit"), nullptr);
  }
  // Distance, Blur, Intensity: the declared defaults, valid and slider ranges.
  for (int i = shadowfx::kDeclDistance; i <= shadowfx::kDeclIntensity; ++i) {
    SCOPED_TRACE(properties[i]->name);
    const shadowfx::ControlRange r = shadowfx::RangeOf(d.params[size_t(i)]);
    auto* s = GEGL_PARAM_SPEC_DOUBLE(properties[i]);
    EXPECT_EQ(G_PARAM_SPEC_DOUBLE(properties[i])->default_value, r.deflt);
    EXPECT_EQ(G_PARAM_SPEC_DOUBLE(properties[i])->minimum, r.validMin);
    EXPECT_EQ(G_PARAM_SPEC_DOUBLE(properties[i])->maximum, r.validMax);
    EXPECT_EQ(s->ui_minimum, r.sliderMin);
    EXPECT_EQ(s->ui_maximum, r.sliderMax);
    EXPECT_EQ(s->ui_step_small, 1);
    EXPECT_EQ(s->ui_step_big, 10);
    const char* unit = gegl_param_spec_get_property_key(properties[i], "unit");
    EXPECT_STREQ(unit != nullptr ? unit : "", i == shadowfx::kDeclIntensity ? "" : "pixel-distance");
  }
  EXPECT_TRUE(G_PARAM_SPEC_BOOLEAN(properties[5])->default_value);
  EXPECT_FALSE(G_PARAM_SPEC_BOOLEAN(properties[6])->default_value);
  g_free(properties);
}

// The bounding box is the module's frame, placed so that the layer stays where it is; the
// input asked for a rectangle is that rectangle grown by the margin bands use, where the
// shift brings the layer's pixels from, and the layer under it when it is drawn over.
TEST(GeglOperation, AsksForExactlyWhatARectangleReadsAndGrowsByWhereTheShadowReaches) {
  const GeglRectangle layer{-31, 17, 140, 90};
  Graph g(layer);
  const struct {
    double angle, distance, blur;
    bool draft, alone;
  } cases[] = {{120, 5, 5, false, false}, {210, 37.6, 23, false, true}, {33, 300, 0, true, false},
               {300, 12, 50, false, false}, {90, 0, 0, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("angle " + std::to_string(c.angle) + " distance " + std::to_string(c.distance) + " blur " +
                 std::to_string(c.blur));
    gegl_node_set(g.op, "angle", c.angle, "distance", c.distance, "blur", c.blur, "high-quality", gboolean(!c.draft),
                  "shadow-alone", gboolean(c.alone), nullptr);
    shadowfx::FrameSettings s;
    s.controls.angle = Fixed(c.angle * 65536);
    s.controls.distance = Fixed(c.distance * 65536);
    s.controls.blur = Fixed(c.blur * 65536);
    s.quality = c.draft ? 0 : 1;
    const hostsim::FrameSize frame = ModuleFrame(layer.width, layer.height, s);
    const GeglRectangle box = gegl_node_get_bounding_box(g.op);
    const GeglRectangle want{layer.x - frame.originX, layer.y - frame.originY, frame.width, frame.height};
    EXPECT_TRUE(Same(box, want)) << Text(box) << ", not " << Text(want);

    const int32_t m = shadowfx::BandMargin(s.controls, s.quality, 1);
    const ref::Offset o = ref::RenderOffset(s.controls.angle, s.controls.distance, 1, 1, 1, 1);
    // A rectangle well inside the frame and the layer's reach.
    const GeglRectangle roi{box.x + box.width / 2 - 7, box.y + box.height / 2 - 5, 14, 10};
    GeglRectangle need{roi.x - m - o.xpx, roi.y - m - o.ypx, roi.width + 2 * m, roi.height + 2 * m};
    gegl_rectangle_intersect(&need, &need, &layer);
    if (!c.alone) {
      GeglRectangle under;
      gegl_rectangle_intersect(&under, &roi, &layer);
      gegl_rectangle_bounding_box(&need, &need, &under);
    }
    const GeglRectangle got = gegl_operation_get_required_for_output(g.Operation(), "input", &roi);
    EXPECT_TRUE(Same(got, need)) << Text(got) << ", not " << Text(need);
    // A change of the layer within one pixel reaches the output that needs it.
    const GeglRectangle pixel{layer.x + 70, layer.y + 40, 1, 1};
    GeglRectangle reach{pixel.x + o.xpx - m, pixel.y + o.ypx - m, 1 + 2 * m, 1 + 2 * m};
    if (!c.alone) gegl_rectangle_bounding_box(&reach, &reach, &pixel);
    const GeglRectangle changed = gegl_operation_get_invalidated_by_change(g.Operation(), "input", &pixel);
    EXPECT_TRUE(Same(changed, reach)) << Text(changed) << ", not " << Text(reach);
  }
}

// The colour is picked in sRGB, as GIMP's colour buttons give it, and the shadow takes it in
// the layer's own colour space: red over a layer in A98 RGB is A98 RGB's red, as babl
// converts it, and sRGB's red over an sRGB layer.
TEST(GeglOperation, TakesTheColourIntoTheLayersColourSpace) {
  gsize length = 0;
  gchar* icc = nullptr;
  ASSERT_TRUE(g_file_get_contents("/usr/share/color/icc/ghostscript/a98.icc", &icc, &length, nullptr))
      << "A98 RGB profile missing (libgs-common)";
  const char* error = nullptr;
  const Babl* a98 = babl_space_from_icc(icc, int(length), BABL_ICC_INTENT_RELATIVE_COLORIMETRIC, &error);
  g_free(icc);
  ASSERT_NE(a98, nullptr) << (error != nullptr ? error : "");
  for (const Babl* space : {static_cast<const Babl*>(nullptr), a98}) {
    SCOPED_TRACE(space == nullptr ? "sRGB" : "A98 RGB");
    const Babl* format = babl_format_with_space("R'G'B'A u8", space);
    const GeglRectangle extent{0, 0, 20, 20};
    GeglBuffer* layer = gegl_buffer_new(&extent, format);
    const uint8_t opaque[4] = {10, 200, 30, 255};
    gegl_buffer_set_color_from_pixel(layer, &extent, opaque, format);
    GeglNode* root = gegl_node_new();
    GeglNode* source = gegl_node_new_child(root, "operation", "gegl:buffer-source", "buffer", layer, nullptr);
    GeglColor* red = gegl_color_new("rgb(1,0,0)");
    GeglNode* op = gegl_node_new_child(root, "operation", "shadowfx:drop-shadow", "color", red, "angle", 90.0,
                                       "distance", 30.0, "blur", 0.0, nullptr);
    gegl_node_link(source, op);
    // A pixel of the shadow, clear of the layer.
    const GeglRectangle pixel{40, 10, 1, 1};
    uint8_t got[4] = {0, 0, 0, 0};
    gegl_node_blit(op, 1.0, &pixel, format, got, GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
    uint8_t want[3] = {0, 0, 0};
    const uint8_t srgbRed[3] = {255, 0, 0};
    babl_process(babl_fish(babl_format("R'G'B' u8"), babl_format_with_space("R'G'B' u8", space)), srgbRed, want, 1);
    EXPECT_EQ((std::vector<int>{got[0], got[1], got[2], got[3]}), (std::vector<int>{want[0], want[1], want[2], 255}));
    g_object_unref(red);
    g_object_unref(root);
    g_object_unref(layer);
  }
}

// A 16-bit or 32-bit layer, as GIMP hands over a layer of a high bit depth image: the layer
// keeps its own values (a float beyond 1 included), not 8 bits of them, and the shadow has
// the bytes it has under an 8-bit layer of the same alpha.
TEST(GeglOperation, ADeeperLayerKeepsItsValuesOverTheSameShadow) {
  const struct {
    const char* format;
    const char* model;  // of value
    float value[4];     // red, green, blue, alpha
  } layers[] = {{"RGBA float", "RGBA float", {2.5f, 0.123456f, 0.5f, 1.0f}},
                {"R'G'B'A u16", "R'G'B'A float", {12345 / 65535.0f, 54321 / 65535.0f, 777 / 65535.0f, 1.0f}},
                {"RGBA half", "RGBA float", {0.3333f, 1.75f, 0.01f, 1.0f}}};
  const GeglRectangle extent{0, 0, 20, 20};
  auto render = [&](const Babl* format, const void* pixel, const GeglRectangle& at, const Babl* out, void* got) {
    GeglBuffer* layer = gegl_buffer_new(&extent, format);
    gegl_buffer_set_color_from_pixel(layer, &extent, pixel, format);
    GeglNode* root = gegl_node_new();
    GeglNode* source = gegl_node_new_child(root, "operation", "gegl:buffer-source", "buffer", layer, nullptr);
    GeglNode* op = gegl_node_new_child(root, "operation", "shadowfx:drop-shadow", "angle", 90.0, "distance", 30.0,
                                       "blur", 4.0, nullptr);
    gegl_node_link(source, op);
    gegl_node_blit(op, 1.0, &at, out, got, GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
    g_object_unref(root);
    g_object_unref(layer);
  };
  const GeglRectangle inside{7, 9, 1, 1}, shadow{40, 10, 1, 1};
  const uint8_t opaque[4] = {10, 200, 30, 255};
  uint8_t shadow8[4];
  render(babl_format("R'G'B'A u8"), opaque, shadow, babl_format("R'G'B'A u8"), shadow8);
  for (const auto& l : layers) {
    SCOPED_TRACE(l.format);
    const Babl* format = babl_format(l.format);
    std::vector<uint8_t> pixel(size_t(babl_format_get_bytes_per_pixel(format)));
    babl_process(babl_fish(babl_format(l.model), format), l.value, pixel.data(), 1);
    std::vector<uint8_t> got(pixel.size());
    render(format, pixel.data(), inside, format, got.data());
    EXPECT_EQ(got, pixel);
    uint8_t under[4];
    render(format, pixel.data(), shadow, babl_format("R'G'B'A u8"), under);
    EXPECT_EQ((std::vector<int>{under[0], under[1], under[2], under[3]}),
              (std::vector<int>{shadow8[0], shadow8[1], shadow8[2], shadow8[3]}));
  }
}

// Inputs at the edges of what GEGL hands over: nothing, a plane without bounds (a colour
// source, or a layer with an unbounded abyss upstream), and a layer as wide as GIMP's
// widest image. The operation neither grows an unbounded box nor renders it, and a huge
// layer's edge has the pixels of a small layer's edge where the two agree.
TEST(GeglOperation, TakesEmptyUnboundedAndHugeLayers) {
  GeglNode* root = gegl_node_new();
  GeglColor* red = gegl_color_new("rgb(1,0,0)");
  GeglNode* plane = gegl_node_new_child(root, "operation", "gegl:color", "value", red, nullptr);
  g_object_unref(red);
  const GeglRectangle empty{10, 10, 0, 0};
  GeglBuffer* nothingBuffer = gegl_buffer_new(&empty, babl_format("R'G'B'A u8"));
  GeglNode* nothing = gegl_node_new_child(root, "operation", "gegl:buffer-source", "buffer", nothingBuffer, nullptr);
  g_object_unref(nothingBuffer);
  GeglNode* ofNothing = gegl_node_new_child(root, "operation", "shadowfx:drop-shadow", "blur", 20.0, nullptr);
  GeglNode* ofPlane = gegl_node_new_child(root, "operation", "shadowfx:drop-shadow", "blur", 20.0, nullptr);
  gegl_node_link(nothing, ofNothing);
  gegl_node_link(plane, ofPlane);
  const GeglRectangle some{-40, 30, 64, 48};
  std::vector<uint8_t> px(size_t(some.width) * some.height * 4, 7);

  const GeglRectangle none = gegl_node_get_bounding_box(ofNothing);
  EXPECT_TRUE(none.width <= 0 || none.height <= 0) << Text(none);
  gegl_node_blit(ofNothing, 1.0, &some, babl_format("R'G'B'A u8"), px.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  EXPECT_EQ(px, std::vector<uint8_t>(px.size(), 0));

  const GeglRectangle unbounded = gegl_node_get_bounding_box(ofPlane);
  EXPECT_TRUE(gegl_rectangle_is_infinite_plane(&unbounded)) << Text(unbounded);
  GeglRectangle need = gegl_operation_get_required_for_output(gegl_node_get_gegl_operation(ofPlane), "input", &some);
  EXPECT_TRUE(Same(need, some)) << Text(need);
  gegl_node_blit(ofPlane, 1.0, &some, babl_format("R'G'B'A u8"), px.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  for (size_t i = 0; i < px.size(); i += 4)
    ASSERT_EQ((std::vector<int>{px[i], px[i + 1], px[i + 2], px[i + 3]}), (std::vector<int>{255, 0, 0, 255}));
  g_object_unref(root);

  // Both end at x = 300000; the huge one starts 524288 pixels before.
  const Graph huge({300000 - 524288, 5, 524288, 60}), small({300000 - 300, 5, 300, 60});
  for (const Graph* g : {&huge, &small})
    gegl_node_set(g->op, "angle", 100.0, "distance", 40.5, "blur", 30.0, "intensity", 200.0, nullptr);
  const GeglRectangle hugeBox = gegl_node_get_bounding_box(huge.op), smallBox = gegl_node_get_bounding_box(small.op);
  EXPECT_EQ(hugeBox.x + hugeBox.width, smallBox.x + smallBox.width);
  EXPECT_EQ(hugeBox.width - smallBox.width, 524288 - 300);
  const GeglRectangle edge{smallBox.x + smallBox.width - 150, smallBox.y, 150, smallBox.height};
  EXPECT_EQ(huge.Blit(edge), small.Blit(edge));
}

void Collect(GeglNode*, GeglRectangle* r, gpointer all) {
  auto* rects = static_cast<std::vector<GeglRectangle>*>(all);
  rects->push_back(*r);
}

// A property changed: what the output covered before and what it covers after are redrawn.
TEST(GeglOperation, APropertyChangeInvalidatesTheOutputBeforeAndAfter) {
  Graph g({5, 8, 60, 40});
  const struct {
    const char* property;
    double from, to;
  } changes[] = {{"distance", 40, 3}, {"distance", 3, 90}, {"blur", 30, 0}, {"angle", 10, 250}};
  for (const auto& c : changes) {
    SCOPED_TRACE(c.property);
    gegl_node_set(g.op, c.property, c.from, nullptr);
    const GeglRectangle before = gegl_node_get_bounding_box(g.op);
    std::vector<GeglRectangle> rects;
    const gulong handler = g_signal_connect(g.op, "invalidated", G_CALLBACK(Collect), &rects);
    gegl_node_set(g.op, c.property, c.to, nullptr);
    g_signal_handler_disconnect(g.op, handler);
    const GeglRectangle after = gegl_node_get_bounding_box(g.op);
    GeglRectangle all{0, 0, 0, 0};
    for (const GeglRectangle& r : rects) gegl_rectangle_bounding_box(&all, &all, &r);
    GeglRectangle both;
    gegl_rectangle_bounding_box(&both, &before, &after);
    EXPECT_TRUE(gegl_rectangle_contains(&all, &both)) << Text(all) << " leaves out part of " << Text(both);
  }
}

// GIMP's preview renders in chunks and a dragged slider changes a value between them: once
// the chunks are done, what GEGL's cache shows is the render of the last values, nothing
// left of the values before.
TEST(GeglOperation, ValuesChangedBetweenChunksLeaveNoStaleTile) {
  const GeglRectangle layer{3, 5, 500, 300};
  Graph g(layer);
  GeglNode* shown = gegl_node_new_child(g.root, "operation", "gegl:nop", nullptr);
  gegl_node_link(g.op, shown);
  const GeglRectangle view{-100, -100, 700, 500};
  // Chunks of 128x128 pixels or so.
  g_object_set(gegl_config(), "chunk-size", 16384, nullptr);
  GeglProcessor* chunks = gegl_node_new_processor(shown, &view);
  const double distances[] = {30, 5, 60, 12};
  int done = 0;
  double progress = 0;
  while (gegl_processor_work(chunks, &progress))
    if (++done % 3 == 0 && done <= 12)
      gegl_node_set(g.op, "distance", distances[done / 3 - 1], "blur", 4.0 + done, nullptr);
  g_object_unref(chunks);
  ASSERT_GT(done, 12);
  std::vector<uint8_t> cached(size_t(view.width) * size_t(view.height) * 4);
  gegl_node_blit(shown, 1.0, &view, babl_format("R'G'B'A u8"), cached.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_CACHE);
  const Graph fresh(layer);
  gegl_node_set(fresh.op, "distance", 12.0, "blur", 16.0, nullptr);
  EXPECT_TRUE(cached == fresh.Blit(view));
}

// Rectangles of every size and place, asked for on four threads at once, each of them
// rendering through an operation of its own (GEGL itself renders one graph on one thread at
// a time) while GEGL's threads share each rectangle's tiles: every one holds the bytes of the
// same part of the whole.
TEST(GeglOperation, AnyRectangleOnAnyThreadHasTheBytesOfTheWhole) {
  const GeglRectangle layer{-12, 7, 620, 380};
  auto made = [&] {
    auto g = std::make_unique<Graph>(layer);
    gegl_node_set(g->op, "angle", 200.0, "distance", 31.3, "blur", 45.0, "intensity", 150.0, nullptr);
    return g;
  };
  const std::unique_ptr<Graph> first = made();
  const GeglRectangle box = gegl_node_get_bounding_box(first->op);
  const std::vector<uint8_t> whole = first->Blit(box);
  std::vector<std::unique_ptr<Graph>> graphs;
  for (int t = 0; t < 4; ++t) graphs.push_back(made());
  std::vector<std::thread> threads;
  std::vector<std::string> failures(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const Graph& g = *graphs[size_t(t)];
      std::mt19937 random(uint32_t(t) * 7919u + 13u);
      for (int k = 0; k < 25 && failures[size_t(t)].empty(); ++k) {
        const int w = 1 + int(random() % 700), h = 1 + int(random() % 300);
        const GeglRectangle r{box.x - 20 + int(random() % uint32_t(box.width)),
                              box.y - 20 + int(random() % uint32_t(box.height)), w, h};
        const std::vector<uint8_t> part = g.Blit(r);
        for (int y = 0; y < h && failures[size_t(t)].empty(); ++y)
          for (int x = 0; x < w; ++x) {
            const int wx = r.x + x - box.x, wy = r.y + y - box.y;
            const bool inside = wx >= 0 && wy >= 0 && wx < box.width && wy < box.height;
            const uint8_t* got = &part[(size_t(y) * size_t(w) + size_t(x)) * 4];
            static const uint8_t kClear[4] = {0, 0, 0, 0};
            const uint8_t* want = inside ? &whole[(size_t(wy) * size_t(box.width) + size_t(wx)) * 4] : kClear;
            if (std::memcmp(got, want, 4) != 0) {
              failures[size_t(t)] = "rectangle " + Text(r) + " differs at " + std::to_string(r.x + x) + "," +
                                    std::to_string(r.y + y);
              break;
            }
          }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

// The graph's layer rendered once into a buffer, as a GIMP layer is one, and the operation on
// it through a buffer source.
struct BufferGraph {
  GeglNode* root = gegl_node_new();
  GeglNode* layer = nullptr;
  GeglNode* op = nullptr;

  explicit BufferGraph(const GeglRectangle& bounds) {
    const Graph cells(bounds);
    GeglBuffer* pixels = gegl_buffer_new(&bounds, babl_format("R'G'B'A u8"));
    gegl_node_blit_buffer(cells.layer, pixels, &bounds, 0, GEGL_ABYSS_NONE);
    layer = gegl_node_new_child(root, "operation", "gegl:buffer-source", "buffer", pixels, nullptr);
    op = gegl_node_new_child(root, "operation", "shadowfx:drop-shadow", nullptr);
    gegl_node_link(layer, op);
    g_object_unref(pixels);
  }
  ~BufferGraph() { g_object_unref(root); }
  BufferGraph(const BufferGraph&) = delete;
  BufferGraph& operator=(const BufferGraph&) = delete;

  std::vector<uint8_t> Blit(const GeglRectangle& r, double scale, GeglNode* node = nullptr) const {
    return testgegl::BlitNode(node != nullptr ? node : op, r, scale);
  }
};

// GEGL's mipmap rendering, which a host turns on for zoomed-out views, asks for a level of
// detail whose buffers hold the layer reduced by 2^level: the output there is the plain
// reference's render of those pixels at that downsample, the layer drawn over it, and any
// rectangle of it holds the same bytes. (The layer is a buffer, as in GIMP: GEGL 0.4.42
// renders a computed source at a level of detail only in part for a small rectangle, as a
// graph that ends in gegl:nop shows.)
TEST(GeglOperation, ALevelOfDetailIsTheRenderOfThatLevelsPixels) {
  const GeglRectangle layer{-31, 17, 140, 90};
  BufferGraph g(layer);
  g_object_set(gegl_config(), "mipmap-rendering", TRUE, nullptr);
  const struct {
    int level;
    double angle, distance, blur, intensity;
    bool draft, alone;
  } cases[] = {{1, 120, 20, 10, 0, false, false},
               {2, 210, 37.6, 23, 100, false, true},
               {1, 33, 9, 0, 0, true, false},
               {3, 300, 60, 50, 600, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " angle " + std::to_string(c.angle));
    gegl_node_set(g.op, "angle", c.angle, "distance", c.distance, "blur", c.blur, "intensity", c.intensity,
                  "high-quality", gboolean(!c.draft), "shadow-alone", gboolean(c.alone), nullptr);
    const int32_t n = 1 << c.level;
    const double scale = 1.0 / n;
    auto reduced = [&](const GeglRectangle& r) {
      const int32_t x0 = int32_t(std::floor(double(r.x) / n)), y0 = int32_t(std::floor(double(r.y) / n));
      const int32_t x1 = int32_t(std::ceil(double(r.x + r.width) / n)),
                    y1 = int32_t(std::ceil(double(r.y + r.height) / n));
      return GeglRectangle{x0, y0, x1 - x0, y1 - y0};
    };
    // The layer's pixels at this level, as GEGL reduces them.
    const GeglRectangle small = reduced(layer);
    const std::vector<uint8_t> layerPixels = g.Blit(small, scale, g.layer);

    shadowfx::FrameSettings s;
    s.controls.angle = Fixed(c.angle * 65536);
    s.controls.distance = Fixed(c.distance * 65536);
    s.controls.blur = Fixed(c.blur * 65536);
    s.controls.intensity = Fixed(c.intensity * 65536);
    s.quality = c.draft ? 0 : 1;
    s.downsample = n;
    const hostsim::FrameSize frame = ModuleFrame(small.width, small.height, s);
    ref::RenderCase rc;
    rc.layer = ref::Image(small.width, small.height);
    for (int32_t y = 0; y < small.height; ++y)
      for (int32_t x = 0; x < small.width; ++x)
        rc.layer.at(x, y, 0) = layerPixels[(size_t(y) * small.width + x) * 4 + 3];
    rc.outWidth = frame.width;
    rc.outHeight = frame.height;
    rc.originX = frame.originX;
    rc.originY = frame.originY;
    rc.angle = s.controls.angle;
    rc.distance = s.controls.distance;
    rc.blur = s.controls.blur;
    rc.intensity = s.controls.intensity;
    rc.quality = s.quality;
    rc.dsxDen = rc.dsyDen = uint32_t(n);
    const ref::Image shadow = ref::Render(rc);
    // The reference in an output buffer as the operation's, and what GEGL shows of it at this
    // level (GEGL 0.4.42 keeps only some of a level's pixels along a buffer's edges).
    const GeglRectangle place{small.x - frame.originX, small.y - frame.originY, frame.width, frame.height};
    std::vector<uint8_t> expected(size_t(frame.width) * size_t(frame.height) * 4);
    for (int32_t fy = 0; fy < frame.height; ++fy)
      for (int32_t fx = 0; fx < frame.width; ++fx) {
        uint8_t* want = &expected[(size_t(fy) * frame.width + fx) * 4];
        const uint8_t under[4] = {uint8_t(shadow.at(fx, fy, 1)), uint8_t(shadow.at(fx, fy, 2)),
                                  uint8_t(shadow.at(fx, fy, 3)), uint8_t(shadow.at(fx, fy, 0))};
        std::memcpy(want, under, 4);
        const int32_t lx = fx - frame.originX, ly = fy - frame.originY;
        if (!c.alone && lx >= 0 && ly >= 0 && lx < small.width && ly < small.height)
          shadowfx::OverPixel(&layerPixels[(size_t(ly) * small.width + lx) * 4], under, want);
      }
    const GeglRectangle full = gegl_node_get_bounding_box(g.op);
    GeglBuffer* reference = gegl_buffer_new(&full, babl_format("R'G'B'A u8"));
    gegl_buffer_set(reference, &place, c.level, babl_format("R'G'B'A u8"), expected.data(), GEGL_AUTO_ROWSTRIDE);
    const GeglRectangle shown = reduced(full);
    std::vector<uint8_t> want(size_t(shown.width) * size_t(shown.height) * 4);
    gegl_buffer_get(reference, &shown, scale, babl_format("R'G'B'A u8"), want.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(reference);
    const std::vector<uint8_t> whole = g.Blit(shown, scale);
    std::string first;
    for (size_t i = 0; i < want.size() && first.empty(); i += 4)
      if (std::memcmp(&whole[i], &want[i], 4) != 0) {
        const int32_t p = int32_t(i / 4);
        first =
            "differs at " + std::to_string(shown.x + p % shown.width) + "," + std::to_string(shown.y + p / shown.width);
      }
    EXPECT_EQ(first, "");
    // Rectangles of it, each rendered on its own, away from the box's edge pixels, which GEGL
    // keeps or drops by the extent of the buffer it renders into.
    const GeglRectangle interior{shown.x + 1, shown.y + 1, shown.width - 2, shown.height - 2};
    for (const GeglRectangle part : {GeglRectangle{shown.x + 3, shown.y + 2, 17, 9},
                                     GeglRectangle{shown.x + shown.width / 2, shown.y + shown.height / 3, 40, 31},
                                     GeglRectangle{shown.x, shown.y + shown.height - 7, shown.width, 7}}) {
      GeglRectangle inside;
      if (!gegl_rectangle_intersect(&inside, &part, &interior)) continue;
      const BufferGraph again(layer);
      gegl_node_set(again.op, "angle", c.angle, "distance", c.distance, "blur", c.blur, "intensity", c.intensity,
                    "high-quality", gboolean(!c.draft), "shadow-alone", gboolean(c.alone), nullptr);
      const std::vector<uint8_t> got = again.Blit(inside, scale);
      for (int32_t y = 0; y < inside.height; ++y) {
        const size_t from = (size_t(inside.y - shown.y + y) * shown.width + size_t(inside.x - shown.x)) * 4;
        ASSERT_EQ(0, std::memcmp(&got[size_t(y) * inside.width * 4], &whole[from], size_t(inside.width) * 4))
            << "rectangle " << Text(inside) << ", row " << inside.y + y;
      }
    }
  }
}

}  // namespace
