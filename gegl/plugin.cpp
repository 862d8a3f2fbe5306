// The two functions GEGL looks up in an operation's file.
#include <gegl-plugin.h>

#include "gegl/operation.h"

extern "C" {

G_MODULE_EXPORT const GeglModuleInfo* gegl_module_query(GTypeModule*) {
  static const GeglModuleInfo info = {GEGL_MODULE_ABI_VERSION};
  return &info;
}

G_MODULE_EXPORT gboolean gegl_module_register(GTypeModule* module) {
  try {
    return shadowfx_gegl::RegisterOperation(module);
  } catch (...) {
    return FALSE;
  }
}

}  // extern "C"
