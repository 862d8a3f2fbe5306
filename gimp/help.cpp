/*
 * Turns the help folder beside the program into a file URI for GIMP; when no folder or URI
 * results, nothing is registered.
 */
#include "gimp/help.h"

#include <libgimp/gimp.h>

#include <string>

#include "gimp/effect.h"

namespace shadowfx_gimp {

void RegisterHelp() {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return;  // no help then, the rest works
  gchar* uri = g_filename_to_uri((folder + "/help").c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  (void)gimp_plugin_help_register("shadowfx-gimp-help", uri);
  g_free(uri);
}

}  // namespace shadowfx_gimp
