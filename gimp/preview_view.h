// The dialog's preview widget: the frame of the layer's shadow with the layer over it,
// fitted to the widget by default; zoomed with its buttons, the mouse wheel or the keys
// + - 1 (one to one) and 0 (fit); panned with its scroll bars, the arrow keys or by
// dragging. A zoom below one to one renders the layer reduced by a whole factor; a draft
// renders it reduced twice as much and in whole-pixel steps.
#pragma once

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gimp/effect.h"
#include "gimp/preview.h"

namespace shadowfx_gimp {

class PreviewView {
 public:
  // visible and cast: the whole layer (see ReadImages); look: how it is drawn over its
  // shadow; profile: the colour profile of its numbers (PixelProfile, taken over), which the
  // view turns into the screen's colours as GIMP's display does; offsetX/Y: the layer's
  // place on the canvas.
  PreviewView(Effect& effect, shadowfx::RgbaImage visible, shadowfx::RgbaImage cast,
              const LayerLook& look, GimpColorProfile* profile, gint offsetX, gint offsetY);
  ~PreviewView();
  PreviewView(const PreviewView&) = delete;
  PreviewView& operator=(const PreviewView&) = delete;

  GtkWidget* widget() const { return box_; }
  // The layer's shadow-casting alpha changed (the selection taken or left).
  void SetCast(shadowfx::RgbaImage cast);
  // New values (colour already in the image's space); the next Draw shows them.
  void SetControls(const hostsim::Controls& controls, int32_t quality);
  // Renders and shows the view; false with *error set (the view keeps what it showed).
  bool Draw(bool draft, std::string* error);
  // What the last Draw showed, for anyone following a run: a hash of its pixels.
  uint32_t lastHash() const { return lastHash_; }
  std::string Describe() const;
  // Called after every draw, the view's own (zoom, pan, size) included.
  std::function<void(bool draft)> onDrawn;

 private:
  struct Zoom {
    int32_t down = 1, up = 1;  // full-size pixels per display pixel: down / up
  };
  const PreviewLayer& LayerAt(int32_t downsample);
  bool FrameAt(int32_t downsample, hostsim::FrameSize* frame);
  void Fit();
  void ZoomBy(int step);
  void SetZoom(Zoom zoom);
  void UpdateScrolling();
  void Redraw();
  void ToDisplay(std::vector<uint8_t>* rgba) const;
  void Dump(const std::vector<uint8_t>& rgba, gint width, gint height, int64_t layerX,
            int64_t layerY) const;

  static void OnZoomIn(PreviewView* self);
  static void OnZoomOut(PreviewView* self);
  static void OnFit(PreviewView* self);
  static void OnOneToOne(PreviewView* self);
  static void OnScrolled(PreviewView* self);
  static void OnResized(GtkWidget*, GtkAllocation*, PreviewView* self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, PreviewView* self);
  static gboolean OnWheel(GtkWidget*, GdkEventScroll* event, PreviewView* self);
  static gboolean OnPress(GtkWidget*, GdkEventButton* event, PreviewView* self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, PreviewView* self);

  Effect& effect_;
  shadowfx::RgbaImage visible_, cast_;
  std::map<int32_t, PreviewLayer> layers_;  // by downsample
  LayerLook look_;
  GimpColorProfile* profile_ = nullptr;
  // GIMP's colour management settings, one object for the view's life, as GIMP's cache of
  // display transforms is kept by the object.
  GimpColorConfig* colorConfig_ = nullptr;
  gint offsetX_, offsetY_;
  hostsim::Controls controls_;
  int32_t quality_ = 1;
  Zoom zoom_;
  bool fitted_ = true;  // follows the frame's size until the user zooms
  int64_t panX_ = 0, panY_ = 0;  // the display's top-left in display pixels of the frame
  double dragX_ = 0, dragY_ = 0;
  bool updating_ = false;
  guint idle_ = 0;
  gint drawnWidth_ = 0, drawnHeight_ = 0;
  uint32_t lastHash_ = 0;
  std::string lastView_;

  GtkWidget* box_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* zoomLabel_ = nullptr;
  GtkAdjustment* hadj_ = nullptr;
  GtkAdjustment* vadj_ = nullptr;
};

}  // namespace shadowfx_gimp
