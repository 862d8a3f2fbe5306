// An angle control: a dial whose hand points where the shadow falls (degrees clockwise
// from straight up), dragged with the mouse, bound to an adjustment in degrees.
#pragma once

#include <gtk/gtk.h>

namespace shadowfx_gimp {

GtkWidget* NewAngleDial(GtkAdjustment* degrees);

}  // namespace shadowfx_gimp
