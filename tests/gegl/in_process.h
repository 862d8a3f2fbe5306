// The operation in the test's own process through GEGL's library: GEGL started once for
// the program, loading operations from a folder of the test's own, and a graph of a layer
// and the operation.
#pragma once

#include <gegl-plugin.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testgegl {

// GEGL started once for the program, with GEGL_PATH naming the test's folder and GEGL's
// own operations alone; its swap and settings folders lie in the test's folder too.
class GeglProcess : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "gegl_op_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const std::filesystem::path ops = root_ / "operations";
    std::filesystem::create_directories(ops);
    std::filesystem::copy_file(SHADOWFX_GEGL_PATH, ops / "shadowfx-gegl.so");
    std::filesystem::copy_file(SHADOWFX_MODULE_PATH, ops / "LMX_Drop_Shadow.module");
    setenv("GEGL_PATH", (ops.string() + ":" SHADOWFX_GEGL_SYSTEM_OPERATIONS).c_str(), 1);
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
      setenv(var, (root_ / "home").c_str(), 1);
    setenv("GEGL_THREADS", "4", 1);
    gegl_init(nullptr, nullptr);
  }
  void TearDown() override {
    gegl_exit();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

// r of node's output at scale (coordinates after the scale), as 8-bit RGBA.
inline std::vector<uint8_t> BlitNode(GeglNode* node, const GeglRectangle& r, double scale) {
  std::vector<uint8_t> px(size_t(r.width) * size_t(r.height) * 4);
  gegl_node_blit(node, scale, &r, babl_format("R'G'B'A u8"), px.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  return px;
}

// A graph of a layer (a checkerboard of opaque and clear cells, cut to a rectangle at an
// offset) and the operation.
struct Graph {
  GeglNode* root = gegl_node_new();
  GeglNode* layer = nullptr;
  GeglNode* op = nullptr;
  GeglRectangle bounds;

  explicit Graph(GeglRectangle layerBounds) : bounds(layerBounds) {
    GeglColor* clear = gegl_color_new("rgba(0,0,0,0)");
    GeglColor* paint = gegl_color_new("rgb(0.9,0.4,0.1)");
    GeglNode* cells = gegl_node_new_child(root, "operation", "gegl:checkerboard", "x", 13, "y", 9, "color1", paint,
                                          "color2", clear, nullptr);
    layer = gegl_node_new_child(root, "operation", "gegl:crop", "x", double(bounds.x), "y", double(bounds.y), "width",
                                double(bounds.width), "height", double(bounds.height), nullptr);
    op = gegl_node_new_child(root, "operation", "shadowfx:drop-shadow", nullptr);
    gegl_node_link_many(cells, layer, op, nullptr);
    g_object_unref(clear);
    g_object_unref(paint);
  }
  ~Graph() { g_object_unref(root); }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // r of the output (of node, when given) at scale: coordinates after the scale.
  std::vector<uint8_t> Blit(const GeglRectangle& r, double scale = 1.0, GeglNode* node = nullptr) const {
    return BlitNode(node != nullptr ? node : op, r, scale);
  }
  GeglOperation* Operation() const { return gegl_node_get_gegl_operation(op); }
};

}  // namespace testgegl
