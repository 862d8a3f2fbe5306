#include "gimp/shadow_layer.h"

#include "gimp/layer_world.h"

namespace shadowfx_gimp {
namespace {

// The module reports per row and column; GIMP hears about every whole percent.
struct ProgressRelay {
  hostsim::Host* host;
  int lastPercent = -1;
};

void RelayProgress(void* user, int32_t done, int32_t total) {
  auto* relay = static_cast<ProgressRelay*>(user);
  const int percent = total > 0 ? int(int64_t(done) * 100 / total) : 100;
  if (percent == relay->lastPercent) return;
  relay->lastPercent = percent;
  // A refused update means GIMP no longer follows this run: stop rendering for nobody.
  if (!gimp_progress_update(percent / 100.0)) relay->host->RequestStop();
}

// Detaches the relay from the host on every path.
class ProgressScope {
 public:
  explicit ProgressScope(hostsim::Host& host) : host_(host), relay_{&host} {
    host_.progressObserver = RelayProgress;
    host_.progressUser = &relay_;
  }
  ~ProgressScope() {
    host_.progressObserver = nullptr;
    host_.progressUser = nullptr;
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  hostsim::Host& host_;
  ProgressRelay relay_;
};

// The shadow layer taken out of the image again unless the steps after its insertion all
// succeed: a failed run leaves no half-made layer behind.
class InsertedLayer {
 public:
  InsertedLayer(gint32 image, gint32 layer) : image_(image), layer_(layer) {}
  ~InsertedLayer() {
    if (layer_ >= 0) (void)gimp_image_remove_layer(image_, layer_);  // already failing
  }
  InsertedLayer(const InsertedLayer&) = delete;
  InsertedLayer& operator=(const InsertedLayer&) = delete;
  void Keep() { layer_ = -1; }

 private:
  gint32 image_;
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

}  // namespace

std::string RefusalFor(gint32 image, gint32 drawable) {
  const GimpImageBaseType base = gimp_image_base_type(image);
  if (base != GIMP_RGB && base != GIMP_GRAY && base != GIMP_INDEXED)
    return "GIMP gave no colour mode for the image";
  if (base == GIMP_INDEXED)
    return "indexed images are not supported; convert the image to RGB or grayscale first";
  if (!gimp_item_is_layer(drawable))
    return "the effect works on layers; choose a layer, not a mask or channel";
  return {};
}

Outcome AddShadowLayer(Effect& effect, gint32 image, gint32 layer, const Values& values,
                       std::string* error) {
  hostsim::Host& host = effect.host();
  hostsim::Controls controls;
  if (!effect.ToControls(values, &controls, error)) return Outcome::Failed;
  gint offsetX = 0, offsetY = 0;
  if (!gimp_drawable_offsets(layer, &offsetX, &offsetY))
    return Fail(error, "GIMP gave no offsets for the layer");
  const gint32 parent = gimp_item_get_parent(layer);
  const gint position = gimp_image_get_item_position(image, layer);
  if (position < 0) return Fail(error, "GIMP gave no position for the layer");
  const GimpImageType type =
      gimp_image_base_type(image) == GIMP_GRAY ? GIMP_GRAYA_IMAGE : GIMP_RGBA_IMAGE;

  WorldGuard source(host, ReadLayerWorld(host, layer, error));
  if (source.get() == nullptr) return Outcome::Failed;

  hostsim::RenderSettings settings;
  settings.quality = values.quality;
  hostsim::FrameSize frame;
  ErrCode err = 0;
  effect.ClearMessage();
  host.ClearFaults();
  PixelWorld* rendered = nullptr;
  if (gimp_progress_init(effect.displayName().c_str())) {
    ProgressScope progress(host);
    rendered = effect.session().RenderFrame(source.get(), controls, settings, &err, &frame);
  } else {
    // Without a progress bar the render still runs; it cannot be cancelled then.
    rendered = effect.session().RenderFrame(source.get(), controls, settings, &err, &frame);
  }
  WorldGuard output(host, rendered);
  if (output.get() == nullptr || err != 0) {
    if (err == hostsim::kErrUserStop && host.StopRequested()) {
      *error = "cancelled";
      return Outcome::Cancelled;
    }
    return Fail(error, "the render failed: " + effect.Message(err));
  }

  UndoGroup undo(image);
  if (!undo.open()) return Fail(error, "GIMP refused to start an undo group");
  const gint32 shadow = gimp_layer_new(image, effect.displayName().c_str(), frame.width,
                                       frame.height, type, 100.0, GIMP_LAYER_MODE_NORMAL);
  if (shadow < 0) return Fail(error, "GIMP refused to make the shadow layer");
  if (!gimp_image_insert_layer(image, shadow, parent > 0 ? parent : -1, position + 1)) {
    gimp_item_delete(shadow);
    return Fail(error, "GIMP refused to insert the shadow layer");
  }
  InsertedLayer inserted(image, shadow);
  if (!WriteWorld(output.get(), shadow, error)) return Outcome::Failed;
  if (!gimp_layer_set_offsets(shadow, offsetX - frame.originX, offsetY - frame.originY))
    return Fail(error, "GIMP refused to place the shadow layer");
  if (!gimp_drawable_update(shadow, 0, 0, frame.width, frame.height))
    return Fail(error, "GIMP refused to update the shadow layer");
  // The layer the user applied the effect to stays the one they work on.
  if (!gimp_image_set_active_layer(image, layer))
    return Fail(error, "GIMP refused to keep the layer active");
  inserted.Keep();
  if (!undo.Close()) return Fail(error, "GIMP refused to end the undo group");
  return Outcome::Done;
}

}  // namespace shadowfx_gimp
