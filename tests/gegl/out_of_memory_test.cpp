// The operation when memory runs out in the host's process: every allocation of C++'s fails
// while the test says so (the operation's own and the module's; GEGL and GLib allocate
// through GLib and go on). GEGL's every call into the operation returns, the layer passes
// through, GEGL's log says so, and once memory is back a change renders the shadow again.
#include <gegl-plugin.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tests/gegl/in_process.h"

namespace {

std::atomic<bool> gRefuse{false};

}  // namespace

void* operator new(std::size_t bytes) {
  if (gRefuse.load(std::memory_order_relaxed)) throw std::bad_alloc();
  void* p = std::malloc(bytes != 0 ? bytes : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using testgegl::Graph;
const auto* const kGegl = ::testing::AddGlobalTestEnvironment(new testgegl::GeglProcess);

// GEGL's warnings, kept without C++'s allocations.
char gLastWarning[512];
std::atomic<int> gWarnings{0};
void KeepWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  std::strncpy(gLastWarning, message, sizeof gLastWarning - 1);
  gWarnings++;
}

void Widen(GeglNode*, GeglRectangle* r, gpointer all) {
  gegl_rectangle_bounding_box(static_cast<GeglRectangle*>(all), static_cast<GeglRectangle*>(all), r);
}

TEST(GeglOutOfMemory, EveryCallReturnsTheLayerPassesThroughAndAChangeRendersAgain) {
  const guint handler = g_log_set_handler("GEGL", G_LOG_LEVEL_WARNING, KeepWarning, nullptr);
  const GeglRectangle layer{-7, 11, 300, 200};
  Graph g(layer);
  gegl_node_set(g.op, "distance", 12.0, "blur", 20.0, nullptr);
  const GeglRectangle before = gegl_node_get_bounding_box(g.op);
  (void)g.Blit(before);
  GeglRectangle redrawn{0, 0, 0, 0}, box, need, changed;
  const gulong invalidated = g_signal_connect(g.op, "invalidated", G_CALLBACK(Widen), &redrawn);
  std::vector<uint8_t> got(size_t(layer.width) * size_t(layer.height) * 4, 7);
  gRefuse = true;
  // New values, for which the operation needs a new plan, and sessions on GEGL's threads.
  gegl_node_set(g.op, "distance", 40.0, "blur", 35.0, "angle", 200.0, nullptr);
  box = gegl_node_get_bounding_box(g.op);
  need = gegl_operation_get_required_for_output(g.Operation(), "input", &layer);
  changed = gegl_operation_get_invalidated_by_change(g.Operation(), "input", &layer);
  gegl_node_blit(g.op, 1.0, &layer, babl_format("R'G'B'A u8"), got.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
  gRefuse = false;
  g_signal_handler_disconnect(g.op, invalidated);
  g_log_remove_handler("GEGL", handler);

  EXPECT_TRUE(gegl_rectangle_contains(&redrawn, &before));
  EXPECT_TRUE(gegl_rectangle_contains(&box, &layer));
  EXPECT_TRUE(gegl_rectangle_contains(&need, &layer));
  EXPECT_TRUE(gegl_rectangle_contains(&changed, &before));
  EXPECT_EQ(got, g.Blit(layer, 1.0, g.layer));
  EXPECT_GE(gWarnings.load(), 1);
  EXPECT_NE(std::string(gLastWarning).find("out of memory; the layer passes through unchanged"), std::string::npos)
      << gLastWarning;

  // Memory is back, and a change renders the shadow.
  gegl_node_set(g.op, "blur", 34.0, nullptr);
  Graph fresh(layer);
  gegl_node_set(fresh.op, "distance", 40.0, "blur", 34.0, "angle", 200.0, nullptr);
  const GeglRectangle after = gegl_node_get_bounding_box(g.op);
  EXPECT_EQ(g.Blit(after), fresh.Blit(after));
}

}  // namespace
