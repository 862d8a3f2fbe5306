#include "gimp/gegl_start.h"

#include <gegl.h>

#include <string>

#include "gimp/effect.h"

namespace shadowfx_gimp {

void StartGegl() {
  // GEGL looks for its operations where GEGL_PATH says; the plug-in's help folder holds
  // none. This process only, before GEGL starts.
  const std::string folder = ProgramFolder();
  if (!folder.empty() && g_file_test((folder + "/help").c_str(), G_FILE_TEST_IS_DIR))
    g_setenv("GEGL_PATH", (folder + "/help").c_str(), TRUE);
  // babl's cache of conversions, read at every start, took about 0.3 s of each call (it
  // sets up every conversion GIMP ever kept there); the few this plug-in needs are found
  // at once. This process only.
  g_setenv("BABL_INHIBIT_CACHE", "1", TRUE);
  gegl_init(nullptr, nullptr);
  // GIMP gives a plug-in its own tile cache, gigabytes: every tile read or written would
  // stay, each in new memory, until the buffer goes. A band's tiles are all a run needs.
  g_object_set(gegl_config(), "tile-cache-size", guint64(64) << 20, nullptr);
}

}  // namespace shadowfx_gimp
