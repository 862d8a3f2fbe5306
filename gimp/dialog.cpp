#include "gimp/dialog.h"

#include <libgimp/gimpui.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect/controls.h"
#include "gimp/angle_dial.h"
#include "gimp/help.h"
#include "gimp/image_colour.h"
#include "gimp/layer_world.h"
#include "gimp/preview_view.h"
#include "gimp/refusal.h"
#include "gimp/stored_values.h"

namespace shadowfx_gimp {
namespace {

// While a control moves the preview is a draft; once the controls have rested this long
// it is rendered in full.
constexpr guint kRestMilliseconds = 250;
constexpr gint kResponseReset = 1;
constexpr const char* kLastUsed = "(last used)";
// Where text wraps: under the preview, and in the controls' column.
constexpr gint kPreviewTextWidth = 420;
constexpr gint kControlsTextWidth = 400;

struct DialogState {
  Effect* effect = nullptr;
  gint32 image = -1, layer = -1;
  Values values, opened;
  std::unique_ptr<PreviewView> preview;
  GtkWidget* dialog = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* color = nullptr;
  GtkWidget* quality = nullptr;
  GtkWidget* selection = nullptr;
  GtkWidget* selectionNote = nullptr;
  GtkWidget* presets = nullptr;
  GtkAdjustment* adjustments[4] = {};  // Angle, Distance, Blur, Intensity
  guint restTimer = 0;
  bool loading = false;  // controls being set from values: one redraw at the end
  bool hasSelection = false;
  std::string statusShown;  // the last traced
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

// What the dialog shows, for anyone following a run with G_MESSAGES_DEBUG=shadowfx-gimp.
std::string Describe(const Values& v) {
  char text[256];
  std::snprintf(text, sizeof text,
                "color %u %u %u angle %g distance %g blur %g intensity %g quality %d selection %d",
                v.red, v.green, v.blue, v.angle, v.distance, v.blur, v.intensity, v.quality,
                v.useSelection);
  return text;
}

void Trace(const std::string& line) {
  g_log("shadowfx-gimp", G_LOG_LEVEL_DEBUG, "%s", line.c_str());
}

void ShowSelectionNote(DialogState* s) {
  const char* note = !s->hasSelection
                         ? "The image has no selection: the whole layer casts the shadow."
                     : s->values.useSelection
                         ? "The selection, where it covers the layer, casts the shadow."
                         : "The selection is not used: the whole layer casts the shadow.";
  gtk_label_set_text(GTK_LABEL(s->selectionNote), note);
}

void DrawPreview(DialogState* s, bool draft) {
  std::string error;
  hostsim::Controls controls;
  // Refused values and frames are shown instead of a preview, and OK waits for better ones.
  if (!s->effect->ToControls(InImageSpace(s->layer, s->values), &controls, &error) ||
      !(error = FrameRefusal(*s->effect, s->layer, s->values)).empty()) {
    gtk_label_set_text(GTK_LABEL(s->status), error.c_str());
    gtk_dialog_set_response_sensitive(GTK_DIALOG(s->dialog), GTK_RESPONSE_OK, FALSE);
    return;
  }
  gtk_dialog_set_response_sensitive(GTK_DIALOG(s->dialog), GTK_RESPONSE_OK, TRUE);
  s->preview->SetControls(controls, s->values.quality);
  if (!s->preview->Draw(draft, &error)) {
    gtk_label_set_text(GTK_LABEL(s->status), error.c_str());
    return;
  }
}

void OnDrawn(DialogState* s, bool draft) {
  gtk_label_set_text(GTK_LABEL(s->status), draft ? "Draft" : "");
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08x", s->preview->lastHash());
  Trace(std::string(draft ? "preview draft " : "preview full ") + Describe(s->values) +
        " pixels " + hash + " " + s->preview->Describe());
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
  s->values.useSelection =
      s->hasSelection && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(s->selection)) ? 1 : 0;
}

void OnControlChanged(gpointer user) {
  auto* s = static_cast<DialogState*>(user);
  if (s->loading) return;
  const int32_t selectionBefore = s->values.useSelection;
  ReadControls(s);
  if (s->values.useSelection != selectionBefore) {
    LayerSource source;
    std::string error;
    shadowfx::RgbaImage visible, cast;
    if (source.Open(s->layer, s->values.useSelection != 0, &error)) {
      ReadImages(source, &visible, &cast);
      s->preview->SetCast(std::move(cast));
    }
    ShowSelectionNote(s);
  }
  DrawPreview(s, true);
  if (s->restTimer != 0) g_source_remove(s->restTimer);
  s->restTimer = g_timeout_add(kRestMilliseconds, OnRest, s);
}

// Sets every control from values, then draws once.
void ShowValues(DialogState* s, const Values& v) {
  s->loading = true;
  GimpRGB rgb;
  gimp_rgba_set_uchar(&rgb, v.red, v.green, v.blue, 255);  // the button compares alpha too
  gimp_color_button_set_color(GIMP_COLOR_BUTTON(s->color), &rgb);
  const double units[4] = {v.angle, v.distance, v.blur, v.intensity};
  for (int i = 0; i < 4; ++i) gtk_adjustment_set_value(s->adjustments[i], units[i]);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s->quality), v.quality != 0);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s->selection), v.useSelection != 0);
  s->loading = false;
  OnControlChanged(s);
}

std::string PresetName(DialogState* s) {
  GtkWidget* entry = gtk_bin_get_child(GTK_BIN(s->presets));
  return gtk_entry_get_text(GTK_ENTRY(entry));
}

void FillPresets(DialogState* s) {
  GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(s->presets);
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
  gtk_list_store_clear(GTK_LIST_STORE(model));
  gtk_combo_box_text_append_text(combo, kLastUsed);
  for (const std::string& name : PresetNames()) gtk_combo_box_text_append_text(combo, name.c_str());
}

void LoadPreset(DialogState* s) {
  const std::string name = PresetName(s);
  if (name == kLastUsed) return ShowValues(s, s->opened);
  const std::optional<Values> preset = Preset(name);
  if (!preset) {
    gtk_label_set_text(GTK_LABEL(s->status), ("No preset named \"" + name + "\"").c_str());
    return;
  }
  Trace("preset loaded " + name);
  ShowValues(s, *preset);
}

void OnPresetChosen(gpointer user) {
  auto* s = static_cast<DialogState*>(user);
  if (gtk_combo_box_get_active(GTK_COMBO_BOX(s->presets)) >= 0) LoadPreset(s);
}

void OnLoad(gpointer user) { LoadPreset(static_cast<DialogState*>(user)); }

void OnSave(gpointer user) {
  auto* s = static_cast<DialogState*>(user);
  const std::string name = PresetName(s);
  if (name == kLastUsed || !SavePreset(name, s->values)) {
    gtk_label_set_text(GTK_LABEL(s->status),
                       "A preset needs a name of its own, without brackets or line breaks");
    return;
  }
  FillPresets(s);
  Trace("preset saved " + name + " " + Describe(s->values));
  gtk_label_set_text(GTK_LABEL(s->status), ("Saved as \"" + name + "\"").c_str());
}

void OnDelete(gpointer user) {
  auto* s = static_cast<DialogState*>(user);
  const std::string name = PresetName(s);
  if (!DeletePreset(name)) return;
  FillPresets(s);
  gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(s->presets))), "");
}

// A label of a fixed width whose text goes on over as many lines as it needs.
GtkWidget* WrappedLabel(gint width) {
  GtkWidget* label = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_size_request(label, width, -1);
  return label;
}

// Enter in the field presses OK, once the field has taken what was typed.
void PressesOk(GtkWidget* entry) { gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE); }

// What the status line shows once drawn, whole or cut short, for anyone following a run.
gboolean OnStatusShown(GtkWidget* label, GdkEventExpose*, gpointer user) {
  auto* s = static_cast<DialogState*>(user);
  const std::string text = gtk_label_get_text(GTK_LABEL(label));
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
  gint width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  const bool whole = !pango_layout_is_ellipsized(layout) && width <= label->allocation.width &&
                     height <= label->allocation.height;
  const std::string shown = (whole ? "whole " : "cut ") + text;
  if (!text.empty() && shown != s->statusShown) {
    s->statusShown = shown;
    Trace("status shown " + shown);
  }
  return FALSE;
}

GtkAdjustment* AddSlider(GtkTable* table, int row, const ParamDef& def, double value) {
  const shadowfx::ControlRange p = shadowfx::RangeOf(def);
  const std::string label = Label(def);
  GtkObject* adj = gimp_scale_entry_new(table, 0, row, label.c_str(), 200, 6, value, p.sliderMin,
                                        p.sliderMax, 1, 10, 1, FALSE, p.validMin, p.validMax,
                                        nullptr, nullptr);
  return GTK_ADJUSTMENT(adj);
}

GtkWidget* MnemonicButton(const char* label, GCallback callback, DialogState* s) {
  GtkWidget* button = gtk_button_new_with_mnemonic(label);
  g_signal_connect_swapped(button, "clicked", callback, s);
  return button;
}

LayerLook LookOf(gint32 layer) {
  LayerLook look;
  switch (gimp_layer_get_composite_space(layer)) {
    case GIMP_LAYER_COLOR_SPACE_RGB_PERCEPTUAL:
      look.linear = false;
      break;
    case GIMP_LAYER_COLOR_SPACE_RGB_LINEAR:
      look.linear = true;
      break;
    default:  // automatic: the legacy Normal mode is perceptual, the others linear
      look.linear = gimp_layer_get_mode(layer) != GIMP_LAYER_MODE_NORMAL_LEGACY;
      break;
  }
  look.opacity = gimp_layer_get_opacity(layer) / 100.0;
  // GIMP composites a layer by the curve of the space its pixels are labelled with (sRGB's
  // in an 8-bit image of another profile), not by the profile's own.
  look.space = babl_format_get_space(gimp_drawable_get_format(layer));
  return look;
}

}  // namespace

bool RunDialog(Effect& effect, gint32 image, gint32 layer, Values* values) {
  gimp_ui_init("shadowfx-gimp", FALSE);
  DialogState s;
  s.effect = &effect;
  s.image = image;
  s.layer = layer;
  s.values = s.opened = *values;
  s.hasSelection = !gimp_selection_is_empty(image);
  if (!s.hasSelection) s.values.useSelection = 0;
  const std::vector<ParamDef>& d = effect.declarations();

  LayerSource source;
  std::string error;
  shadowfx::RgbaImage visible, cast;
  if (!source.Open(layer, s.values.useSelection != 0, &error)) {
    g_message("%s", error.c_str());
    return false;
  }
  ReadImages(source, &visible, &cast);
  gint offsetX = 0, offsetY = 0;
  (void)gimp_drawable_offsets(layer, &offsetX, &offsetY);  // a preview at 0,0 then
  s.preview = std::make_unique<PreviewView>(effect, std::move(visible), std::move(cast),
                                            LookOf(layer), PixelProfile(layer), offsetX, offsetY);
  s.preview->onDrawn = [&s](bool draft) { OnDrawn(&s, draft); };

  s.dialog = gimp_dialog_new(effect.displayName().c_str(), "shadowfx-gimp", nullptr,
                             GtkDialogFlags(0), gimp_standard_help_func, kHelpId, "_Reset",
                             kResponseReset, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OK,
                             GTK_RESPONSE_OK, nullptr);
  GtkWidget* dialog = s.dialog;
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), kResponseReset, GTK_RESPONSE_OK,
                                          GTK_RESPONSE_CANCEL, -1);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gimp_window_set_transient(GTK_WINDOW(dialog));
  // The preview beside the controls: a screen is wider than it is tall (1366x768 and the
  // like), and the dialog must fit one whole, title bar and panel included.
  GtkWidget* columns = gtk_hbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(columns), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), columns, TRUE, TRUE,
                     0);
  GtkWidget* left = gtk_vbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(columns), left, TRUE, TRUE, 0);
  GtkWidget* box = gtk_vbox_new(FALSE, 8);
  gtk_box_pack_start(GTK_BOX(columns), box, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(left), s.preview->widget(), TRUE, TRUE, 0);
  // A long message goes on over more lines, at the preview's width, rather than widening
  // the dialog or being cut off.
  s.status = WrappedLabel(kPreviewTextWidth);
  gtk_box_pack_start(GTK_BOX(left), s.status, FALSE, FALSE, 0);
  g_signal_connect_after(s.status, "expose-event", G_CALLBACK(OnStatusShown), &s);

  // Presets, as GIMP's own filter dialogs have them.
  GtkWidget* presetRow = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(box), presetRow, FALSE, FALSE, 0);
  GtkWidget* presetLabel = gtk_label_new_with_mnemonic("_Preset:");
  s.presets = gtk_combo_box_text_new_with_entry();
  gtk_label_set_mnemonic_widget(GTK_LABEL(presetLabel), s.presets);
  PressesOk(gtk_bin_get_child(GTK_BIN(s.presets)));
  FillPresets(&s);
  gtk_box_pack_start(GTK_BOX(presetRow), presetLabel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(presetRow), s.presets, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(presetRow), MnemonicButton("_Load", G_CALLBACK(OnLoad), &s), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(presetRow), MnemonicButton("_Save", G_CALLBACK(OnSave), &s), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(presetRow), MnemonicButton("D_elete", G_CALLBACK(OnDelete), &s),
                     FALSE, FALSE, 0);

  GtkTable* table = GTK_TABLE(gtk_table_new(5, 4, FALSE));
  gtk_table_set_col_spacings(table, 6);
  gtk_table_set_row_spacings(table, 6);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(table), FALSE, FALSE, 0);

  GimpRGB rgb;
  gimp_rgba_set_uchar(&rgb, s.values.red, s.values.green, s.values.blue, 255);
  const std::string colorLabel = Label(d[0]);
  s.color = gimp_color_button_new(Name(d[0]).c_str(), 60, 24, &rgb, GIMP_COLOR_AREA_FLAT);
  gimp_color_button_set_update(GIMP_COLOR_BUTTON(s.color), TRUE);
  gimp_table_attach_aligned(table, 0, 0, colorLabel.c_str(), 0.0, 0.5, s.color, 1, TRUE);

  // The angle has no range of its own: the slider spans one turn, the field every angle the
  // module takes, so that a value kept or given is shown and used as it is.
  const std::string angleLabel = Label(d[1]);
  const shadowfx::ControlRange turns = shadowfx::RangeOf(d[1]);
  s.adjustments[0] = GTK_ADJUSTMENT(gimp_scale_entry_new(table, 0, 1, angleLabel.c_str(), 200, 6,
                                                         s.values.angle, 0, 360, 1, 15, 1, FALSE,
                                                         turns.validMin, turns.validMax, nullptr, nullptr));
  GtkWidget* dial = NewAngleDial(s.adjustments[0]);
  gtk_table_attach(table, dial, 3, 4, 1, 2, GTK_SHRINK, GTK_SHRINK, 0, 0);
  const double sliderValues[3] = {s.values.distance, s.values.blur, s.values.intensity};
  for (int i = 0; i < 3; ++i)
    s.adjustments[i + 1] = AddSlider(table, i + 2, d[size_t(i) + 2], sliderValues[i]);

  s.quality = gtk_check_button_new_with_mnemonic("_High quality (sub-pixel offset)");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.quality), s.values.quality != 0);
  gtk_box_pack_start(GTK_BOX(box), s.quality, FALSE, FALSE, 0);
  s.selection = gtk_check_button_new_with_mnemonic("_Use the selection as the shadow's shape");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.selection), s.values.useSelection != 0);
  gtk_widget_set_sensitive(s.selection, s.hasSelection);
  gtk_box_pack_start(GTK_BOX(box), s.selection, FALSE, FALSE, 0);
  s.selectionNote = WrappedLabel(kControlsTextWidth);
  gtk_box_pack_start(GTK_BOX(box), s.selectionNote, FALSE, FALSE, 0);
  ShowSelectionNote(&s);

  g_signal_connect_swapped(s.color, "color-changed", G_CALLBACK(OnControlChanged), &s);
  for (GtkAdjustment* adj : s.adjustments) {
    g_signal_connect_swapped(adj, "value-changed", G_CALLBACK(OnControlChanged), &s);
    PressesOk(GTK_WIDGET(GIMP_SCALE_ENTRY_SPINBUTTON(adj)));
  }
  g_signal_connect_swapped(s.quality, "toggled", G_CALLBACK(OnControlChanged), &s);
  g_signal_connect_swapped(s.selection, "toggled", G_CALLBACK(OnControlChanged), &s);
  g_signal_connect_swapped(s.presets, "changed", G_CALLBACK(OnPresetChosen), &s);

  gtk_widget_show_all(dialog);
  std::string names;
  for (const ParamDef& def : d) names.append(" ").append(Name(def));
  Trace("dialog controls" + names);
  Trace("dialog " + Describe(s.values));
  DrawPreview(&s, false);
  gint response = GTK_RESPONSE_CANCEL;
  while ((response = gimp_dialog_run(GIMP_DIALOG(dialog))) == kResponseReset) {
    Trace("dialog reset");
    ShowValues(&s, effect.Defaults());
  }
  const bool ok = response == GTK_RESPONSE_OK;
  if (s.restTimer != 0) g_source_remove(s.restTimer);
  if (ok) {
    ReadControls(&s);
    *values = s.values;
  }
  // The preview lets go of its widgets' signals while the widgets still live.
  s.preview.reset();
  gtk_widget_destroy(dialog);
  return ok;
}

}  // namespace shadowfx_gimp
