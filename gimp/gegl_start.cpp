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
  gegl_init(nullptr, nullptr);
}

}  // namespace shadowfx_gimp
