// The plug-in's entry: its procedure in GIMP's database and what a call of it does.
#include <libgimp/gimp.h>

#include <cstring>
#include <string>

#include "effect/controls.h"
#include "gimp/dialog.h"
#include "gimp/effect.h"
#include "gimp/gegl_start.h"
#include "gimp/help.h"
#include "gimp/refusal.h"
#include "gimp/run_timing.h"
#include "gimp/shadow_layer.h"
#include "gimp/stored_values.h"

namespace shadowfx_gimp {
namespace {

// The menu's procedure keeps the arguments scripts have always passed; the selection as
// input is a procedure of its own with one more, so those scripts go on working.
constexpr const char* kProcedure = "plug-in-shadowfx";
constexpr const char* kSelectionProcedure = "plug-in-shadowfx-selection";
// Beside GIMP's own drop shadow, in the Shadow placeholder of its menu.
constexpr const char* kMenu = "<Image>/Filters/Light and Shadow/Shadow";
constexpr gint kArgCount = 9;
constexpr gint kSelectionArgCount = 10;

gint ArgCount(const gchar* name) {
  return std::strcmp(name, kSelectionProcedure) == 0 ? kSelectionArgCount : kArgCount;
}

void Query() {
  Effect effect;
  std::string error;
  // Without the module there is no name to show and nothing to run: register nothing.
  if (!effect.Start(&error)) {
    g_printerr("shadowfx-gimp: %s\n", error.c_str());
    return;
  }
  const std::vector<ParamDef>& d = effect.declarations();
  auto name = [&](size_t i) { return shadowfx::ControlName(d[i]); };
  auto range = [&](size_t i) {
    return name(i) + " (" + shadowfx::FormatFixed(d[i].u.slider.validMin) + " to " +
           shadowfx::FormatFixed(d[i].u.slider.validMax) + ")";
  };
  const std::string docs[7] = {
      name(0) + " of the shadow, in sRGB (converted into the image's profile)",
      name(1) + " in degrees, clockwise from straight up",
      range(2) + " of the shadow from the layer, in pixels",
      range(3) + " radius in pixels",
      range(4) + " in percent: opacity added to the blurred edge",
      "Quality: 1 high (sub-pixel offset), 0 draft (whole pixels)",
      "Use the selection: 1 the selection (inside the layer) casts the shadow, 0 the layer's "
      "alpha times its mask; with no selection the layer casts it either way"};
  const GimpParamDef args[kSelectionArgCount] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
       const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), "
                          "RUN-WITH-LAST-VALS (2) }")},
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"),
       const_cast<gchar*>("The layer whose shadow is made")},
      {GIMP_PDB_COLOR, const_cast<gchar*>("color"), const_cast<gchar*>(docs[0].c_str())},
      {GIMP_PDB_FLOAT, const_cast<gchar*>("angle"), const_cast<gchar*>(docs[1].c_str())},
      {GIMP_PDB_FLOAT, const_cast<gchar*>("distance"), const_cast<gchar*>(docs[2].c_str())},
      {GIMP_PDB_FLOAT, const_cast<gchar*>("blur"), const_cast<gchar*>(docs[3].c_str())},
      {GIMP_PDB_FLOAT, const_cast<gchar*>("intensity"), const_cast<gchar*>(docs[4].c_str())},
      {GIMP_PDB_INT32, const_cast<gchar*>("quality"), const_cast<gchar*>(docs[5].c_str())},
      {GIMP_PDB_INT32, const_cast<gchar*>("use-selection"), const_cast<gchar*>(docs[6].c_str())},
  };
  const GimpParamDef results[1] = {
      {GIMP_PDB_LAYER, const_cast<gchar*>("shadow-layer"), const_cast<gchar*>("The new layer")}};
  const std::string label = effect.displayName() + "...";
  const char* const blurb = "Adds the layer's shadow as a new layer below it";
  const std::string help =
      "Renders the shadow of the layer through the effect module: what is visible of it (its "
      "alpha times its mask), moved by Angle and Distance, softened by Blur, made more opaque "
      "at the edge by Intensity and filled with Color. The shadow becomes a new layer one "
      "position below, placed so that it lines up with the layer; the layer, the canvas and "
      "the active layer stay as they are. Returns the new layer.";
  gimp_install_procedure(kProcedure, blurb, help.c_str(), "shadowfx", "shadowfx", "2026",
                         label.c_str(), "RGB*, GRAY*", GIMP_PLUGIN, kArgCount, 1, args, results);
  const std::string selectionHelp =
      help + " With use-selection 1 the selection, where it covers the layer, casts the shadow.";
  gimp_install_procedure(kSelectionProcedure, blurb, selectionHelp.c_str(), "shadowfx", "shadowfx",
                         "2026", nullptr, "RGB*, GRAY*", GIMP_PLUGIN, kSelectionArgCount, 1, args,
                         results);
  gimp_plugin_menu_register(kProcedure, kMenu);
  RegisterHelp();
}

// Values of the last run kept by GIMP across restarts; the defaults when none is kept or
// the module no longer takes them.
Values StoredValues(const Effect& effect) {
  const std::optional<Values> last = LastValues();
  hostsim::Controls controls;
  std::string unused;
  if (last && effect.ToControls(*last, &controls, &unused)) return *last;
  return effect.Defaults();
}

bool ValuesFromArgs(gint nparams, const GimpParam* param, Values* v, std::string* error) {
  guchar r = 0, g = 0, b = 0;
  gimp_rgb_get_uchar(&param[3].data.d_color, &r, &g, &b);
  v->red = r;
  v->green = g;
  v->blue = b;
  v->angle = param[4].data.d_float;
  v->distance = param[5].data.d_float;
  v->blur = param[6].data.d_float;
  v->intensity = param[7].data.d_float;
  v->quality = param[8].data.d_int32;
  v->useSelection = nparams == kSelectionArgCount ? param[9].data.d_int32 : 0;
  if (v->quality != 0 && v->quality != 1) {
    *error = "quality " + std::to_string(v->quality) + " must be 1 (high) or 0 (draft)";
    return false;
  }
  if (v->useSelection != 0 && v->useSelection != 1) {
    *error = "use-selection " + std::to_string(v->useSelection) + " must be 1 (yes) or 0 (no)";
    return false;
  }
  return true;
}

void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
         GimpParam** return_vals) {
  static GimpParam values[2];
  static std::string message;
  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  // GIMP shows the message of a failed call, once; the plug-in shows none of its own.
  auto finish = [&](GimpPDBStatusType status, const std::string& text) {
    values[0].data.d_status = status;
    if (text.empty()) return;
    message = text;
    *nreturn_vals = 2;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = const_cast<gchar*>(message.c_str());
  };

  TraceTime("run");
  if (nparams < 3) return finish(GIMP_PDB_CALLING_ERROR, "too few arguments");
  const gint32 mode = param[0].data.d_int32;
  if (mode != GIMP_RUN_INTERACTIVE && mode != GIMP_RUN_NONINTERACTIVE &&
      mode != GIMP_RUN_WITH_LAST_VALS)
    return finish(GIMP_PDB_CALLING_ERROR,
                  "run mode " + std::to_string(mode) +
                      " is not one of RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), "
                      "RUN-WITH-LAST-VALS (2)");
  if (mode == GIMP_RUN_NONINTERACTIVE && nparams != ArgCount(name))
    return finish(GIMP_PDB_CALLING_ERROR, "expected " + std::to_string(ArgCount(name)) +
                                              " arguments, not " + std::to_string(nparams));
  const gint32 image = param[1].data.d_image;
  const gint32 drawable = param[2].data.d_drawable;
  StartGegl();
  TraceTime("gegl");
  if (!gimp_plugin_enable_precision())
    return finish(GIMP_PDB_EXECUTION_ERROR, "GIMP refused high-precision pixels");

  std::string error = RefusalFor(image, drawable);
  if (!error.empty()) return finish(GIMP_PDB_EXECUTION_ERROR, error);
  Effect effect;
  if (!effect.Start(&error)) return finish(GIMP_PDB_EXECUTION_ERROR, error);
  TraceTime("module");

  Values v = effect.Defaults();
  switch (mode) {
    case GIMP_RUN_INTERACTIVE:
      v = StoredValues(effect);
      if (!RunDialog(effect, image, drawable, &v)) return finish(GIMP_PDB_CANCEL, {});
      break;
    case GIMP_RUN_NONINTERACTIVE:
      if (!ValuesFromArgs(nparams, param, &v, &error)) return finish(GIMP_PDB_CALLING_ERROR, error);
      break;
    default:
      v = StoredValues(effect);
      break;
  }
  hostsim::Controls checked;
  if (!effect.ToControls(v, &checked, &error)) return finish(GIMP_PDB_CALLING_ERROR, error);
  error = FrameRefusal(effect, drawable, v);
  if (!error.empty()) return finish(GIMP_PDB_EXECUTION_ERROR, error);

  gint32 shadow = -1;
  switch (AddShadowLayer(effect, image, drawable, v, &shadow, &error)) {
    case Outcome::Done:
      break;
    case Outcome::Cancelled:
      return finish(GIMP_PDB_CANCEL, {});
    case Outcome::Failed:
      return finish(GIMP_PDB_EXECUTION_ERROR, error);
  }
  *nreturn_vals = 2;
  values[1].type = GIMP_PDB_LAYER;
  values[1].data.d_layer = shadow;
  // The layer is made; values not kept or a display not redrawn at once fail nothing. Only
  // the dialog's values are remembered, as GIMP's own filters do: a script's call changes
  // neither what the dialog opens with nor what Repeat runs.
  TraceTime("added");
  if (mode == GIMP_RUN_INTERACTIVE) (void)KeepLastValues(v);
  if (mode != GIMP_RUN_NONINTERACTIVE) (void)gimp_displays_flush();
}

const GimpPlugInInfo kPlugIn = {nullptr, nullptr, Query, Run};

}  // namespace
}  // namespace shadowfx_gimp

int main(int argc, char** argv) {
  return gimp_main(&shadowfx_gimp::kPlugIn, argc, argv);
}
