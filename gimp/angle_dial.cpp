#include "gimp/angle_dial.h"

#include <cmath>

namespace shadowfx_gimp {
namespace {

constexpr int kSize = 56;

GtkAdjustment* DialAdjustment(GtkWidget* dial) {
  return GTK_ADJUSTMENT(g_object_get_data(G_OBJECT(dial), "degrees"));
}

gboolean OnExpose(GtkWidget* dial, GdkEventExpose*, gpointer) {
  cairo_t* cr = gdk_cairo_create(dial->window);
  const double cx = dial->allocation.width / 2.0, cy = dial->allocation.height / 2.0;
  const double r = std::fmin(cx, cy) - 3;
  const double a = gtk_adjustment_get_value(DialAdjustment(dial)) * M_PI / 180.0;
  GtkStyle* style = gtk_widget_get_style(dial);
  gdk_cairo_set_source_color(cr, &style->fg[gtk_widget_get_state(dial)]);
  cairo_set_line_width(cr, 1.5);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_move_to(cr, cx, cy);
  cairo_line_to(cr, cx + r * std::sin(a), cy - r * std::cos(a));
  cairo_set_line_width(cr, 2.5);
  cairo_stroke(cr);
  cairo_arc(cr, cx, cy, 2.5, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  return TRUE;
}

void SetFromPointer(GtkWidget* dial, double x, double y) {
  const double dx = x - dial->allocation.width / 2.0, dy = y - dial->allocation.height / 2.0;
  if (dx == 0 && dy == 0) return;
  double degrees = std::atan2(dx, -dy) * 180.0 / M_PI;
  if (degrees < 0) degrees += 360.0;
  gtk_adjustment_set_value(DialAdjustment(dial), std::round(degrees));
}

gboolean OnPress(GtkWidget* dial, GdkEventButton* event, gpointer) {
  if (event->button != 1) return FALSE;
  SetFromPointer(dial, event->x, event->y);
  return TRUE;
}

gboolean OnMotion(GtkWidget* dial, GdkEventMotion* event, gpointer) {
  if ((event->state & GDK_BUTTON1_MASK) == 0) return FALSE;
  SetFromPointer(dial, event->x, event->y);
  return TRUE;
}

}  // namespace

GtkWidget* NewAngleDial(GtkAdjustment* degrees) {
  GtkWidget* dial = gtk_drawing_area_new();
  gtk_widget_set_size_request(dial, kSize, kSize);
  gtk_widget_add_events(dial, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_MOTION_MASK);
  g_object_set_data(G_OBJECT(dial), "degrees", degrees);
  g_signal_connect(dial, "expose-event", G_CALLBACK(OnExpose), nullptr);
  g_signal_connect(dial, "button-press-event", G_CALLBACK(OnPress), nullptr);
  g_signal_connect(dial, "motion-notify-event", G_CALLBACK(OnMotion), nullptr);
  g_signal_connect_object(degrees, "value-changed", G_CALLBACK(gtk_widget_queue_draw), dial,
                          G_CONNECT_SWAPPED);
  return dial;
}

}  // namespace shadowfx_gimp
