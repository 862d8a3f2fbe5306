// The GEGL operation shadowfx:drop-shadow: an area filter whose output is the layer over its
// shadow, or the shadow alone, with the bytes of `shadowfx render` for an 8-bit layer.
// GEGL asks it for any rectangle on any thread: every answer comes from a plan made once
// for the values (shadow_plan.h) and the module's renders of tiles (render_area.h). Nothing
// is thrown into GEGL, which is C: when memory runs out, every call still returns and the
// layer passes through.
#include <gegl-plugin.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gegl/operation.h"
#include "gegl/pixel_format.h"
#include "gegl/properties.h"
#include "gegl/render_area.h"
#include "gegl/shadow_plan.h"
#include "gegl/shared_effect.h"

namespace shadowfx_gegl {
namespace {

// What one operation holds: its property values, and the plan made for them.
struct OpState {
  std::mutex mutex;  // everything below
  GeglColor* color = nullptr;
  double angle = 0, distance = 0, blur = 0, intensity = 0;
  bool highQuality = true, shadowAlone = false;
  PixelFormat format = FormatFor(nullptr);  // the layer's, and so its colour space
  OpValues planned;
  std::map<int, std::shared_ptr<const ShadowPlan>> plans;  // for planned, by level of detail

  ~OpState() {
    if (color != nullptr) g_object_unref(color);
  }
};

// The state lives in the instance itself, so that making an operation cannot fail.
struct DropShadow {
  GeglOperationAreaFilter parent;
  alignas(OpState) unsigned char state[sizeof(OpState)];
};

struct DropShadowClass {
  GeglOperationAreaFilterClass parent;
};

GType gType = 0;
gpointer gParentClass = nullptr;

OpState& StateOf(gpointer op) {
  return *std::launder(reinterpret_cast<OpState*>(reinterpret_cast<DropShadow*>(op)->state));
}

// The values as the module takes them, the colour in the layer's space. Under s.mutex.
OpValues ValuesOf(OpState& s) {
  OpValues v;
  uint8_t srgb[3] = {0, 0, 0}, rgb[3] = {0, 0, 0};
  // The colour is sRGB, as a host's colour button gives it, converted by babl into the
  // layer's space. (GEGL 0.4.42's own conversion of a colour into a space of an ICC profile
  // crashes in babl.)
  if (s.color != nullptr) gegl_color_get_pixel(s.color, babl_format("R'G'B' u8"), srgb);
  babl_process(
      babl_fish(babl_format("R'G'B' u8"), babl_format_with_space("R'G'B' u8", babl_format_get_space(s.format.shadow))),
      srgb, rgb, 1);
  v.controls.color = {rgb[0], rgb[1], rgb[2]};
  v.controls.angle = s.angle;
  v.controls.distance = s.distance;
  v.controls.blur = s.blur;
  v.controls.intensity = s.intensity;
  v.highQuality = s.highQuality;
  v.shadowAlone = s.shadowAlone;
  return v;
}

// GEGL's levels of detail go as far as a few pixels of a huge layer.
constexpr int kDeepestLevel = 16;

// The plan for the current values at a level of detail, made once for them; a render holds
// its own reference, so that a property set meanwhile does not take it away.
std::shared_ptr<const ShadowPlan> PlanFor(gpointer op, int level = 0) {
  OpState& s = StateOf(op);
  std::lock_guard<std::mutex> lock(s.mutex);
  const OpValues values = ValuesOf(s);
  if (!(values == s.planned)) {
    s.plans.clear();
    s.planned = values;
  }
  std::shared_ptr<const ShadowPlan>& plan = s.plans[level];
  if (!plan) plan = std::make_shared<const ShadowPlan>(MakePlan(values, int32_t(1) << level));
  return plan;
}

PixelFormat FormatOf(gpointer op) {
  OpState& s = StateOf(op);
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.format;
}

// The layer's bounding box; empty when nothing is connected.
GeglRectangle LayerOf(GeglOperation* op) {
  const GeglRectangle* in = gegl_operation_source_get_bounding_box(op, "input");
  return in != nullptr ? *in : GeglRectangle{0, 0, 0, 0};
}

bool Unbounded(const GeglRectangle& layer) { return gegl_rectangle_is_infinite_plane(&layer); }

const char kOutOfMemory[] = "shadowfx: out of memory; the layer passes through unchanged";

void InstanceInit(GTypeInstance* instance, gpointer) {
  new (reinterpret_cast<DropShadow*>(instance)->state) OpState;
  g_debug("operation %p made", static_cast<void*>(instance));
  try {
    std::string cause;
    if (SharedEffect::Get(&cause) == nullptr) ReportOnce(cause + "; the layer passes through unchanged");
  } catch (...) {
    ReportOnce(kOutOfMemory);
  }
}

void Finalize(GObject* object) {
  g_debug("operation %p gone", static_cast<void*>(object));
  StateOf(object).~OpState();
  G_OBJECT_CLASS(gParentClass)->finalize(object);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
  OpState& s = StateOf(object);
  std::lock_guard<std::mutex> lock(s.mutex);
  switch (id) {
    case kPropColor: {
      if (s.color != nullptr) g_object_unref(s.color);
      auto* color = static_cast<GeglColor*>(g_value_get_object(value));
      // A copy of our own: the host may change its object while a render reads ours.
      s.color = color != nullptr ? gegl_color_duplicate(color) : nullptr;
      break;
    }
    case kPropAngle: s.angle = g_value_get_double(value); break;
    case kPropDistance: s.distance = g_value_get_double(value); break;
    case kPropBlur: s.blur = g_value_get_double(value); break;
    case kPropIntensity: s.intensity = g_value_get_double(value); break;
    case kPropHighQuality: s.highQuality = g_value_get_boolean(value); break;
    case kPropShadowAlone: s.shadowAlone = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
  OpState& s = StateOf(object);
  std::lock_guard<std::mutex> lock(s.mutex);
  switch (id) {
    case kPropColor: g_value_set_object(value, s.color); break;
    case kPropAngle: g_value_set_double(value, s.angle); break;
    case kPropDistance: g_value_set_double(value, s.distance); break;
    case kPropBlur: g_value_set_double(value, s.blur); break;
    case kPropIntensity: g_value_set_double(value, s.intensity); break;
    case kPropHighQuality: g_value_set_boolean(value, s.highQuality); break;
    case kPropShadowAlone: g_value_set_boolean(value, s.shadowAlone); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
  }
}

void Prepare(GeglOperation* op) {
  const PixelFormat format = FormatFor(gegl_operation_get_source_format(op, "input"));
  gegl_operation_set_format(op, "input", format.pixels);
  gegl_operation_set_format(op, "output", format.pixels);
  OpState& s = StateOf(op);
  std::lock_guard<std::mutex> lock(s.mutex);
  s.format = format;
}

// Without a plan (out of memory) the layer passes through: its own box until the next
// change, and all of the output redrawn on any change.
GeglRectangle BoundingBox(GeglOperation* op) {
  const GeglRectangle layer = LayerOf(op);
  if (IsEmpty(layer) || Unbounded(layer)) return layer;
  try {
    return PlanFor(op)->Frame(layer);
  } catch (...) {
    return layer;
  }
}

GeglRectangle RequiredForOutput(GeglOperation* op, const gchar*, const GeglRectangle* roi) {
  const GeglRectangle layer = LayerOf(op);
  if (Unbounded(layer)) return *roi;
  try {
    return PlanFor(op)->Required(layer, *roi);
  } catch (...) {
    return *roi;
  }
}

GeglRectangle InvalidatedByChange(GeglOperation* op, const gchar*, const GeglRectangle* changed) {
  const GeglRectangle layer = LayerOf(op);
  if (Unbounded(layer)) return *changed;
  try {
    return PlanFor(op)->Invalidated(layer, *changed);
  } catch (...) {
    return gegl_rectangle_infinite_plane();
  }
}

// GEGL's mipmap rendering (GEGL_MIPMAP_RENDERING, and hosts that turn it on for zoomed-out
// views) hands a level of detail with the rectangle in full-size coordinates and buffers
// that hold only that level's pixels: the layer reduced by 2^level, rendered as the module
// renders a preview at that downsample.
gboolean Process(GeglOperation* op, GeglBuffer* input, GeglBuffer* output, const GeglRectangle* roi, gint level) {
  const GeglRectangle layer = LayerOf(op);
  const PixelFormat format = FormatOf(op);
  level = std::clamp(level, 0, kDeepestLevel);
  const gint64 start = g_get_monotonic_time();
  try {
    const std::shared_ptr<const ShadowPlan> plan = PlanFor(op, level);
    std::string cause = plan->cause;
    if (cause.empty() && Unbounded(layer)) cause = "shadowfx: a layer without bounds has no shadow";
    if (cause.empty() && RenderArea(*plan, layer, input, output, *roi, level, format, &cause)) {
      g_debug("rendered %d,%d %dx%d at level %d of layer %d,%d %dx%d in %.1f ms", roi->x, roi->y, roi->width,
              roi->height, level, layer.x, layer.y, layer.width, layer.height,
              double(g_get_monotonic_time() - start) / 1000);
      return TRUE;
    }
    // A tile that ran out of memory leaves no cause.
    if (cause.empty()) ReportOnce(kOutOfMemory);
    else ReportOnce(cause + "; the layer passes through unchanged");
  } catch (...) {
    // Out of memory somewhere in a rectangle: the layer as it came.
    ReportOnce(kOutOfMemory);
  }
  try {
    PassThrough(layer, input, output, *roi, level, format);
  } catch (...) {
    // Not even the rows to copy a level of detail through: the rectangle stays as it is.
  }
  return TRUE;
}

void ClassInit(gpointer klass, gpointer) {
  gParentClass = g_type_class_peek_parent(klass);
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = SetProperty;
  object->get_property = GetProperty;
  object->finalize = Finalize;

  GeglOperationClass* op = GEGL_OPERATION_CLASS(klass);
  op->prepare = Prepare;
  op->get_bounding_box = BoundingBox;
  op->get_required_for_output = RequiredForOutput;
  op->get_invalidated_by_change = InvalidatedByChange;
  // The rectangle comes whole to Process, which cuts it into tiles for GEGL's threads
  // itself: GEGL's own strips would each pay the margins of a thin world.
  op->threaded = FALSE;
  op->want_in_place = FALSE;
  GEGL_OPERATION_FILTER_CLASS(klass)->process = Process;

  const char* title = "Drop Shadow (shadowfx)";
  const char* label = "Drop Shadow (shadowfx)...";
  const std::vector<ParamDef>* declared = nullptr;
  try {
    if (SharedEffect* effect = SharedEffect::Get(); effect != nullptr) {
      declared = &effect->declarations();
      title = g_intern_string(effect->name().c_str());
      label = g_intern_string((effect->name() + "...").c_str());
    }
  } catch (...) {
    // Out of memory as GEGL first meets the operation: its own title.
  }
  InstallProperties(object, declared);
  gegl_operation_class_set_keys(
      op, "name", kOperationName, "title", title, "categories", "light", "description",
      "The layer over its soft drop shadow, or the shadow alone: Angle and Distance place the shadow, Blur "
      "softens it, Intensity makes its soft edge more opaque",
      // GIMP 3 lists it in this menu, as it does GIMP's own Drop Shadow.
      "gimp:menu-path", "<Image>/Filters/Light and Shadow", "gimp:menu-label", label, nullptr);
}

}  // namespace

gboolean RegisterOperation(GTypeModule* module) {
  // GEGL registers a module's types again each time it loads the module; another file's
  // copy of the type is another matter.
  const GType known = g_type_from_name(kTypeName);
  if (known != 0 && g_type_get_plugin(known) != G_TYPE_PLUGIN(module)) {
    ReportOnce(std::string("shadowfx: ") + kOperationName + " is already loaded; a second copy of it is left out");
    return TRUE;
  }
  const GTypeInfo info = {sizeof(DropShadowClass), nullptr, nullptr, ClassInit, nullptr, nullptr,
                          sizeof(DropShadow),      0,       InstanceInit, nullptr};
  gType = gegl_module_register_type(module, GEGL_TYPE_OPERATION_AREA_FILTER, kTypeName, &info, GTypeFlags(0));
  return gType != 0;
}

}  // namespace shadowfx_gegl
