#include "gimp/shadow_layer.h"

#include <utility>

#include "effect/frame_step.h"
#include "gimp/image_colour.h"
#include "gimp/layer_world.h"
#include "gimp/run_progress.h"
#include "gimp/run_timing.h"
#include "hostsim/world_guard.h"

namespace shadowfx_gimp {
namespace {

// Shares of the progress bar, from the times of an 8000x8000 layer: reading, rendering,
// writing.
constexpr double kReadShare = 0.2, kRenderShare = 0.45, kWriteShare = 0.35;

// A new layer that is not in the image yet, deleted unless it was inserted.
class NewLayer {
 public:
  explicit NewLayer(gint32 layer) : layer_(layer) {}
  ~NewLayer() {
    if (layer_ >= 0) (void)gimp_item_delete(layer_);  // already failing
  }
  NewLayer(const NewLayer&) = delete;
  NewLayer& operator=(const NewLayer&) = delete;
  gint32 get() const { return layer_; }
  gint32 Inserted() { return std::exchange(layer_, -1); }

 private:
  gint32 layer_;
};

class UndoGroup {
 public:
  explicit UndoGroup(gint32 image) : image_(image), open_(gimp_image_undo_group_start(image)) {}
  ~UndoGroup() { Close(); }
  UndoGroup(const UndoGroup&) = delete;
  UndoGroup& operator=(const UndoGroup&) = delete;
  bool open() const { return open_; }
  bool Close() {
    if (!open_) return true;
    open_ = false;
    return gimp_image_undo_group_end(image_);
  }

 private:
  gint32 image_;
  bool open_;
};

Outcome Fail(std::string* error, const std::string& text) {
  *error = text;
  return Outcome::Failed;
}

Outcome Stopped(std::string* error) {
  *error = "cancelled";
  return Outcome::Cancelled;
}

}  // namespace

Outcome AddShadowLayer(Effect& effect, gint32 image, gint32 layer, const Values& values,
                       gint32* shadow, std::string* error) {
  hostsim::Host& host = effect.host();
  shadowfx::FrameSettings settings;
  if (!effect.ToControls(InImageSpace(layer, values), &settings.controls, error))
    return Outcome::Failed;
  settings.quality = values.quality;
  gint offsetX = 0, offsetY = 0;
  if (!gimp_drawable_offsets(layer, &offsetX, &offsetY))
    return Fail(error, "GIMP gave no offsets for the layer");
  const gint32 parent = gimp_item_get_parent(layer);
  const gint position = gimp_image_get_item_position(image, layer);
  if (position < 0) return Fail(error, "GIMP gave no position for the layer");
  const gint32 activeLayer = gimp_image_get_active_layer(image);
  const gint32 activeChannel = gimp_image_get_active_channel(image);
  const GimpImageType type =
      gimp_image_base_type(image) == GIMP_GRAY ? GIMP_GRAYA_IMAGE : GIMP_RGBA_IMAGE;

  host.ClearFaults();
  RunProgress progress(host, effect.displayName());
  progress.Step(kReadShare);
  LayerSource source;
  if (!source.Open(layer, values.useSelection != 0, error)) return Outcome::Failed;
  shadowfx::FrameImage frame;
  {
    hostsim::WorldGuard world(host, ReadCastWorld(host, source, &progress, error));
    if (world.get() == nullptr) return error->empty() ? Stopped(error) : Outcome::Failed;
    TraceTime("read");
    progress.Step(kRenderShare);
    frame = shadowfx::RenderFrameStep(effect.session(), world.get(), {}, settings,
                                      shadowfx::LayerPlace{offsetX, offsetY}, effect.bands());
  }  // the layer's world goes before the new layer takes its memory
  TraceTime("rendered");
  if (!frame.ok()) {
    if (frame.err == hostsim::kErrUserStop && progress.stopped()) return Stopped(error);
    return Fail(error, "the render failed: " + frame.cause);
  }

  // Written before it is inserted, so that a run stopped while writing leaves the image as
  // it was.
  progress.Step(kWriteShare);
  NewLayer made(gimp_layer_new(image, effect.displayName().c_str(), frame.width, frame.height,
                               type, 100.0, GIMP_LAYER_MODE_NORMAL));
  if (made.get() < 0) return Fail(error, "GIMP refused to make the shadow layer");
  if (!gimp_layer_set_composite_space(made.get(), GIMP_LAYER_COLOR_SPACE_RGB_PERCEPTUAL))
    return Fail(error, "GIMP refused the shadow layer's composite space");
  if (!WriteFrame(frame, made.get(), host.serviceThreads, &progress, error))
    return error->empty() ? Stopped(error) : Outcome::Failed;
  TraceTime("written");
  if (!gimp_layer_set_offsets(made.get(), frame.offsetX, frame.offsetY))
    return Fail(error, "GIMP refused to place the shadow layer");

  UndoGroup undo(image);
  if (!undo.open()) return Fail(error, "GIMP refused to start an undo group");
  if (!gimp_image_insert_layer(image, made.get(), parent > 0 ? parent : -1, position + 1))
    return Fail(error, "GIMP refused to insert the shadow layer");
  const gint32 inserted = made.Inserted();
  // Inserting made the new layer active; the user goes on with what they had.
  const char* refused = nullptr;
  if (activeLayer >= 0 && !gimp_image_set_active_layer(image, activeLayer))
    refused = "GIMP refused to keep the active layer";
  else if (activeChannel >= 0 && !gimp_image_set_active_channel(image, activeChannel))
    refused = "GIMP refused to keep the active channel";
  if (refused != nullptr) {
    (void)gimp_image_remove_layer(image, inserted);  // already failing
    return Fail(error, refused);
  }
  if (!undo.Close()) return Fail(error, "GIMP refused to end the undo group");
  *shadow = inserted;
  return Outcome::Done;
}

}  // namespace shadowfx_gimp
