// The operation's type, registered with GEGL when it loads this file.
#pragma once

#include <glib-object.h>

namespace shadowfx_gegl {

inline constexpr const char* kOperationName = "shadowfx:drop-shadow";
inline constexpr const char* kTypeName = "ShadowfxDropShadow";

// Registers the type with the module GEGL loaded; false when GLib refuses it.
gboolean RegisterOperation(GTypeModule* module);

}  // namespace shadowfx_gegl
