/*
 * Decides whether a shadow can be made for a layer and, if not, says why in words meant for the
 * user. An empty string means no objection. RefusalFor looks at the image and layer alone;
 * FrameRefusal also needs a started effect and the chosen values, so it comes later in a run.
 */
#include "gimp/refusal.h"

#include "effect/frame_fit.h"

namespace shadowfx_gimp {
namespace {

std::string Size(int64_t width, int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string Name(gint32 item) {
  gchar* name = gimp_item_get_name(item);
  std::string text = name != nullptr ? name : "";
  // The text has been copied by now, and g_free accepts null.
  g_free(name);
  return text;
}

}  // namespace

// The order matters: the ids are checked before anything else is asked about them, and drawables
// in general before layers, so that a mask or channel gets its own message.
std::string RefusalFor(gint32 image, gint32 drawable) {
  if (!gimp_image_is_valid(image)) return "the image argument is not an open image";
  if (!gimp_item_is_valid(drawable) || !gimp_item_is_drawable(drawable))
    return "the drawable argument is not a layer of an open image";
  if (gimp_item_get_image(drawable) != image)
    return "the layer belongs to another image than the one given";
  const GimpImageBaseType base = gimp_image_base_type(image);
  if (base == GIMP_INDEXED)
    return "indexed images are not supported; convert the image to RGB or grayscale first";
  if (base != GIMP_RGB && base != GIMP_GRAY) return "GIMP gave no colour mode for the image";
  if (!gimp_item_is_layer(drawable))
    return "the effect works on layers; choose a layer, not a mask or channel";
  if (gimp_layer_is_floating_sel(drawable))
    return "the layer is a floating selection; anchor it or make it a new layer first";
  // The new layer goes into the layer's group, and GIMP refuses every write into a group
  // whose pixels are locked, or into any group inside one.
  for (gint32 group = gimp_item_get_parent(drawable); group > 0; group = gimp_item_get_parent(group))
    if (gimp_item_get_lock_content(group))
      return "the layer is inside a group whose pixels are locked (\"" + Name(group) +
             "\"); unlock them first";
  const gint width = gimp_drawable_width(drawable), height = gimp_drawable_height(drawable);
  if (width <= 0 || height <= 0) return "GIMP gave no size for the layer";
  // Tests the bare layer; the room its shadow adds is left to FrameRefusal.
  if (width > shadowfx::kMaxImageSide || height > shadowfx::kMaxImageSide)
    return "the layer is " + Size(width, height) + " pixels, larger than " +
           std::to_string(shadowfx::kMaxImageSide) + " on a side";
  return {};
}

// Expects a layer that RefusalFor has passed, as it takes the size without checking it.
std::string FrameRefusal(Effect& effect, gint32 layer, const Values& values) {
  shadowfx::FrameSettings settings;
  std::string error;
  if (!effect.ToControls(values, &settings.controls, &error)) return error;
  settings.quality = values.quality;
  const shadowfx::FullFrame full =
      shadowfx::FullFrameSize(effect.session(), gimp_drawable_width(layer),
                              gimp_drawable_height(layer), settings);
  // The size is available even when it is too large, so the message can state it.
  if (full.Fits()) return {};
  return "the layer with its shadow would be " + Size(full.width, full.height) +
         " pixels, larger than " + std::to_string(shadowfx::kMaxImageSide) +
         " on a side; lower Distance or Blur, or make the layer smaller";
}

}  // namespace shadowfx_gimp
