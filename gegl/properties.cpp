#include "gegl/properties.h"

#include <gegl-plugin.h>

#include <climits>
#include <string>

#include "effect/controls.h"

namespace shadowfx_gegl {
namespace {

constexpr GParamFlags kFlags = GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT | GEGL_PARAM_PAD_INPUT);

// A property's name, its label when the module cannot say, and what it does.
struct Described {
  const char* name;
  const char* label;
  const char* blurb;
};
constexpr Described kControls[shadowfx::kControlCount] = {
    {"color", "Color", "Colour of the shadow"},
    {"angle", "Angle", "Direction the shadow falls, in degrees clockwise from up"},
    {"distance", "Distance", "How far the shadow falls from the layer, in pixels"},
    {"blur", "Blur", "Softness of the shadow's edge, in pixels"},
    {"intensity", "Intensity", "Extra opacity of the softened edge, in percent"},
};

// Steps of the sliders and of Angle's field, as the GIMP plug-in's dialog has them.
constexpr double kSliderStep = 1, kSliderPage = 10, kAngleStep = 1, kAnglePage = 15;
constexpr int kDigits = 1;
// Any value the module's 16.16 holds.
const double kFixedMin = shadowfx::ToUnits(INT32_MIN), kFixedMax = shadowfx::ToUnits(INT32_MAX);

const char* Label(const std::vector<ParamDef>* declared, int index) {
  if (declared == nullptr) return kControls[index].label;
  try {
    return g_intern_string(shadowfx::ControlName((*declared)[size_t(index)]).c_str());
  } catch (...) {
    return kControls[index].label;  // out of memory
  }
}

GParamSpec* NumberProperty(const std::vector<ParamDef>* declared, int index) {
  const Described& d = kControls[index];
  shadowfx::ControlRange range;
  if (declared != nullptr) {
    range = shadowfx::RangeOf((*declared)[size_t(index)]);
  } else {
    range.validMin = index == shadowfx::kDeclAngle ? kFixedMin : 0;
    range.validMax = kFixedMax;
    range.sliderMax = index == shadowfx::kDeclAngle ? 360 : 100;
  }
  const bool angle = index == shadowfx::kDeclAngle;
  // The angle's field takes any angle, its slider one turn. It has no unit "degree": GIMP
  // gives such a property a dial that measures from east (the module's angle is clockwise
  // from up, a quarter turn away) and follows the value only over a range of one turn, which
  // would refuse the angles the module takes.
  const double uiMin = angle ? 0 : range.sliderMin, uiMax = angle ? 360 : range.sliderMax;
  GParamSpec* property = gegl_param_spec_double(d.name, Label(declared, index), d.blurb, range.validMin, range.validMax,
                                            range.deflt, uiMin, uiMax, 1.0, kFlags);
  auto* number = GEGL_PARAM_SPEC_DOUBLE(property);
  gegl_param_spec_double_set_steps(number, angle ? kAngleStep : kSliderStep, angle ? kAnglePage : kSliderPage);
  gegl_param_spec_double_set_digits(number, kDigits);
  if (!angle && index != shadowfx::kDeclIntensity) {
    gegl_param_spec_set_property_key(property, "unit", "pixel-distance");
  }
  return property;
}

GParamSpec* ColorProperty(const std::vector<ParamDef>* declared) {
  const Described& d = kControls[shadowfx::kDeclColor];
  uint8_t rgb[3] = {0, 0, 0};
  if (declared != nullptr) {
    const Pixel8& c = (*declared)[shadowfx::kDeclColor].u.color.deflt;
    rgb[0] = c.red;
    rgb[1] = c.green;
    rgb[2] = c.blue;
  }
  GeglColor* deflt = gegl_color_new(nullptr);
  gegl_color_set_pixel(deflt, babl_format("R'G'B' u8"), rgb);
  GParamSpec* property = gegl_param_spec_color(d.name, Label(declared, shadowfx::kDeclColor), d.blurb, deflt, kFlags);
  g_object_unref(deflt);
  return property;
}

}  // namespace

void InstallProperties(GObjectClass* klass, const std::vector<ParamDef>* declared) {
  g_object_class_install_property(klass, kPropColor, ColorProperty(declared));
  for (int i = shadowfx::kDeclAngle; i <= shadowfx::kDeclIntensity; ++i)
    g_object_class_install_property(klass, kPropColor + i, NumberProperty(declared, i));
  g_object_class_install_property(
      klass, kPropHighQuality,
      g_param_spec_boolean("high-quality", "High quality",
                           "On: the shadow moves by fractions of a pixel; off: draft, by whole pixels", TRUE, kFlags));
  g_object_class_install_property(
      klass, kPropShadowAlone,
      g_param_spec_boolean("shadow-alone", "Shadow alone", "On: the shadow without the layer; off: the layer over its shadow",
                           FALSE, kFlags));
}

}  // namespace shadowfx_gegl
