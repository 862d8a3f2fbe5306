#include "gimp/dialog.h"

#include <libgimp/gimpui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "effect/controls.h"
#include "gimp/angle_dial.h"
#include "gimp/preview.h"

namespace shadowfx_gimp {
namespace {

// While a control moves the preview is a draft at this downsample; once the controls
// have rested this long it is rendered in full.
constexpr int32_t kDraftDownsample = 2;
constexpr guint kRestMilliseconds = 250;

struct DialogState {
  Effect* effect = nullptr;
  gint32 drawable = -1;
  Values values;
  GtkWidget* preview = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* color = nullptr;
  GtkWidget* quality = nullptr;
  GtkAdjustment* adjustments[4] = {};  // Angle, Distance, Blur, Intensity
  guint restTimer = 0;
};

std::string Name(const ParamDef& def) { return shadowfx::ControlName(def); }

// The control's label, its first letter the mnemonic (underscores in the name kept).
std::string Label(const ParamDef& def) {
  std::string label = "_";
  for (char c : Name(def)) {
    if (c == '_') label += '_';
    label += c;
  }
  return label + ":";
}

// What the dialog shows, for anyone following a run with G_MESSAGES_DEBUG=shadowfx-gimp;
// a preview's line ends with a hash of its pixels.
void Trace(const char* what, const Values& v, const std::vector<uint8_t>* pixels) {
  char hash[32] = "";
  if (pixels != nullptr) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (uint8_t b : *pixels) h = (h ^ b) * 16777619u;
    std::snprintf(hash, sizeof hash, " pixels %08x", h);
  }
  g_log("shadowfx-gimp", G_LOG_LEVEL_DEBUG,
        "%s color %u %u %u angle %g distance %g blur %g intensity %g quality %d%s", what, v.red,
        v.green, v.blue, v.angle, v.distance, v.blur, v.intensity, v.quality, hash);
}

void DrawPreview(DialogState* s, bool draft) {
  GimpPreview* preview = GIMP_PREVIEW(s->preview);
  if (!gimp_preview_get_update(preview)) return;
  GeglRectangle view;
  gimp_preview_get_position(preview, &view.x, &view.y);
  gimp_preview_get_size(preview, &view.width, &view.height);
  std::vector<uint8_t> rgba;
  std::string error;
  if (!RenderPreview(*s->effect, s->drawable, s->values, view, draft ? kDraftDownsample : 1,
                     draft, &rgba, &error)) {
    gtk_label_set_text(GTK_LABEL(s->status), error.c_str());
    return;
  }
  gtk_label_set_text(GTK_LABEL(s->status), draft ? "Draft" : "");
  Trace(draft ? "preview draft" : "preview full", s->values, &rgba);
  gimp_preview_area_draw(GIMP_PREVIEW_AREA(gimp_preview_get_area(preview)), 0, 0, view.width,
                         view.height, GIMP_RGBA_IMAGE, rgba.data(), view.width * 4);
}

gboolean OnRest(gpointer user) {
  auto* s = static_cast<DialogState*>(user);
  s->restTimer = 0;
  DrawPreview(s, false);
  return FALSE;
}

void ReadControls(DialogState* s) {
  GimpRGB rgb;
  gimp_color_button_get_color(GIMP_COLOR_BUTTON(s->color), &rgb);
  gimp_rgb_get_uchar(&rgb, &s->values.red, &s->values.green, &s->values.blue);
  double* units[4] = {&s->values.angle, &s->values.distance, &s->values.blur,
                      &s->values.intensity};
  for (int i = 0; i < 4; ++i) *units[i] = gtk_adjustment_get_value(s->adjustments[i]);
  s->values.quality = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(s->quality)) ? 1 : 0;
}

void OnControlChanged(gpointer user) {
  auto* s = static_cast<DialogState*>(user);
  ReadControls(s);
  DrawPreview(s, true);
  if (s->restTimer != 0) g_source_remove(s->restTimer);
  s->restTimer = g_timeout_add(kRestMilliseconds, OnRest, s);
}

void OnInvalidated(gpointer user) { DrawPreview(static_cast<DialogState*>(user), false); }

GtkAdjustment* AddSlider(GtkTable* table, int row, const ParamDef& def, double value) {
  const shadowfx::ControlRange p = shadowfx::RangeOf(def);
  const std::string label = Label(def);
  GtkObject* adj = gimp_scale_entry_new(table, 0, row, label.c_str(), 200, 6, value, p.sliderMin,
                                        p.sliderMax, 1, 10, 1, FALSE, p.validMin, p.validMax,
                                        nullptr, nullptr);
  return GTK_ADJUSTMENT(adj);
}

}  // namespace

bool RunDialog(Effect& effect, gint32 drawable, Values* values) {
  gimp_ui_init("shadowfx-gimp", FALSE);
  DialogState s;
  s.effect = &effect;
  s.drawable = drawable;
  s.values = *values;
  const std::vector<ParamDef>& d = effect.declarations();

  GtkWidget* dialog = gimp_dialog_new(effect.displayName().c_str(), "shadowfx-gimp", nullptr,
                                      GtkDialogFlags(0), nullptr, nullptr,
                                      GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OK,
                                      GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_OK,
                                          GTK_RESPONSE_CANCEL, -1);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gimp_window_set_transient(GTK_WINDOW(dialog));
  GtkWidget* box = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE,
                     0);

  s.preview = gimp_drawable_preview_new_from_drawable_id(drawable);
  gtk_box_pack_start(GTK_BOX(box), s.preview, TRUE, TRUE, 0);
  s.status = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(s.status), 0.0, 0.5);
  gtk_box_pack_start(GTK_BOX(box), s.status, FALSE, FALSE, 0);

  GtkTable* table = GTK_TABLE(gtk_table_new(5, 3, FALSE));
  gtk_table_set_col_spacings(table, 6);
  gtk_table_set_row_spacings(table, 6);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(table), FALSE, FALSE, 0);

  GimpRGB rgb;
  gimp_rgb_set_uchar(&rgb, s.values.red, s.values.green, s.values.blue);
  const std::string colorLabel = Label(d[0]);
  s.color = gimp_color_button_new(Name(d[0]).c_str(), 60, 24, &rgb, GIMP_COLOR_AREA_FLAT);
  gimp_table_attach_aligned(table, 0, 0, colorLabel.c_str(), 0.0, 0.5, s.color, 1, TRUE);

  // The angle has no range of its own: the slider spans one turn, the field any angle.
  const std::string angleLabel = Label(d[1]);
  s.adjustments[0] =
      GTK_ADJUSTMENT(gimp_scale_entry_new(table, 0, 1, angleLabel.c_str(), 200, 6, s.values.angle,
                                          0, 360, 1, 15, 1, FALSE, -3600, 3600, nullptr, nullptr));
  GtkWidget* dial = NewAngleDial(s.adjustments[0]);
  gtk_table_attach(table, dial, 3, 4, 1, 2, GTK_SHRINK, GTK_SHRINK, 0, 0);
  const double sliderValues[3] = {s.values.distance, s.values.blur, s.values.intensity};
  for (int i = 0; i < 3; ++i)
    s.adjustments[i + 1] = AddSlider(table, i + 2, d[size_t(i) + 2], sliderValues[i]);

  s.quality = gtk_check_button_new_with_mnemonic("_High quality (sub-pixel offset)");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.quality), s.values.quality != 0);
  gtk_box_pack_start(GTK_BOX(box), s.quality, FALSE, FALSE, 0);

  g_signal_connect_swapped(s.preview, "invalidated", G_CALLBACK(OnInvalidated), &s);
  g_signal_connect_swapped(s.color, "color-changed", G_CALLBACK(OnControlChanged), &s);
  for (GtkAdjustment* adj : s.adjustments)
    g_signal_connect_swapped(adj, "value-changed", G_CALLBACK(OnControlChanged), &s);
  g_signal_connect_swapped(s.quality, "toggled", G_CALLBACK(OnControlChanged), &s);

  gtk_widget_show_all(dialog);
  std::string names;
  for (const ParamDef& def : d) names.append(" ").append(Name(def));
  g_log("shadowfx-gimp", G_LOG_LEVEL_DEBUG, "dialog controls%s", names.c_str());
  Trace("dialog", s.values, nullptr);
  const bool ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (s.restTimer != 0) g_source_remove(s.restTimer);
  if (ok) {
    ReadControls(&s);
    *values = s.values;
  }
  gtk_widget_destroy(dialog);
  return ok;
}

}  // namespace shadowfx_gimp
