#include "gimp/preview_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gdk/gdkkeysyms.h>

#include "effect/frame_fit.h"

namespace shadowfx_gimp {
namespace {

constexpr gint kAreaWidth = 420, kAreaHeight = 320;
constexpr int32_t kMostReduced = 4096;
constexpr int32_t kMostEnlarged = 8;

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int32_t Reduced(int32_t side, int32_t factor) { return (side + factor - 1) / factor; }

uint32_t Hash(const std::vector<uint8_t>& pixels) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (uint8_t b : pixels) h = (h ^ b) * 16777619u;
  return h;
}

// Words rather than icons: an icon theme may lack the zoom icons.
GtkWidget* SmallButton(const char* text, const char* tip) {
  GtkWidget* button = gtk_button_new_with_label(text);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(button, tip);
  return button;
}

}  // namespace

PreviewView::PreviewView(Effect& effect, shadowfx::RgbaImage visible, shadowfx::RgbaImage cast,
                         const LayerLook& look, GimpColorProfile* profile, gint offsetX, gint offsetY)
    : effect_(effect), visible_(std::move(visible)), cast_(std::move(cast)), look_(look),
      profile_(profile), colorConfig_(gimp_get_color_configuration()), offsetX_(offsetX),
      offsetY_(offsetY) {
  box_ = gtk_vbox_new(FALSE, 4);
  g_object_ref_sink(box_);
  GtkWidget* table = gtk_table_new(2, 2, FALSE);
  gtk_box_pack_start(GTK_BOX(box_), table, TRUE, TRUE, 0);
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
  gtk_table_attach(GTK_TABLE(table), frame, 0, 1, 0, 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
  area_ = gimp_preview_area_new();
  gtk_widget_set_size_request(area_, kAreaWidth, kAreaHeight);
  gtk_widget_set_can_focus(area_, TRUE);
  gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_MOTION_MASK | GDK_SCROLL_MASK |
                                   GDK_KEY_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(frame), area_);
  hadj_ = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 1, 1, 10, 1));
  vadj_ = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 1, 1, 10, 1));
  gtk_table_attach(GTK_TABLE(table), gtk_hscrollbar_new(hadj_), 0, 1, 1, 2,
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  gtk_table_attach(GTK_TABLE(table), gtk_vscrollbar_new(vadj_), 1, 2, 0, 1, GTK_FILL,
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);

  GtkWidget* bar = gtk_hbox_new(FALSE, 2);
  gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
  // Alt+V gives the preview the keyboard, for its zoom and pan keys.
  GtkWidget* label = gtk_label_new_with_mnemonic("_View:");
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), area_);
  gtk_box_pack_start(GTK_BOX(bar), label, FALSE, FALSE, 4);
  GtkWidget* out = SmallButton("\u2212", "Zoom out (-)");
  GtkWidget* in = SmallButton("+", "Zoom in (+)");
  GtkWidget* one = SmallButton("1:1", "One to one (1)");
  GtkWidget* fit = SmallButton("Fit", "Fit the layer and its shadow (0)");
  zoomLabel_ = gtk_label_new("");
  for (GtkWidget* w : {out, in, one, fit}) gtk_box_pack_start(GTK_BOX(bar), w, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), zoomLabel_, FALSE, FALSE, 6);

  g_signal_connect_swapped(out, "clicked", G_CALLBACK(OnZoomOut), this);
  g_signal_connect_swapped(in, "clicked", G_CALLBACK(OnZoomIn), this);
  g_signal_connect_swapped(one, "clicked", G_CALLBACK(OnOneToOne), this);
  g_signal_connect_swapped(fit, "clicked", G_CALLBACK(OnFit), this);
  g_signal_connect_swapped(hadj_, "value-changed", G_CALLBACK(OnScrolled), this);
  g_signal_connect_swapped(vadj_, "value-changed", G_CALLBACK(OnScrolled), this);
  g_signal_connect(area_, "size-allocate", G_CALLBACK(OnResized), this);
  g_signal_connect(area_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(area_, "scroll-event", G_CALLBACK(OnWheel), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(OnPress), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
}

PreviewView::~PreviewView() {
  // The signals above reach this object only while the widgets live.
  if (idle_ != 0) g_source_remove(idle_);
  g_signal_handlers_disconnect_matched(area_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  g_signal_handlers_disconnect_matched(hadj_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  g_signal_handlers_disconnect_matched(vadj_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  g_object_unref(box_);
  if (colorConfig_ != nullptr) g_object_unref(colorConfig_);
  if (profile_ != nullptr) g_object_unref(profile_);
}

void PreviewView::SetCast(shadowfx::RgbaImage cast) {
  cast_ = std::move(cast);
  layers_.clear();
}

void PreviewView::SetControls(const hostsim::Controls& controls, int32_t quality) {
  controls_ = controls;
  quality_ = quality;
}

const PreviewLayer& PreviewView::LayerAt(int32_t downsample) {
  auto it = layers_.find(downsample);
  if (it == layers_.end())
    it = layers_.emplace(downsample, ReducedLayer(visible_, cast_, downsample)).first;
  return it->second;
}

bool PreviewView::FrameAt(int32_t downsample, hostsim::FrameSize* frame) {
  shadowfx::FrameSettings settings;
  settings.controls = controls_;
  settings.quality = quality_;
  settings.downsample = downsample;
  return shadowfx::FrameFor(effect_.session(), Reduced(visible_.width, downsample),
                                   Reduced(visible_.height, downsample), settings, frame);
}

void PreviewView::Fit() {
  const gint w = std::max(1, area_->allocation.width), h = std::max(1, area_->allocation.height);
  Zoom zoom;
  hostsim::FrameSize frame;
  for (int32_t n = 1; n <= kMostReduced; ++n) {
    zoom.down = n;
    if (FrameAt(n, &frame) && frame.width <= w && frame.height <= h) break;
  }
  zoom_ = zoom;
  fitted_ = true;
  UpdateScrolling();
}

void PreviewView::ZoomBy(int step) {
  // One to one, then doubling either way (a fitted zoom steps to the next power of two).
  Zoom z = zoom_;
  if (step > 0) {
    if (z.down > 1) {
      int32_t d = 1;
      while (d * 2 < z.down) d *= 2;
      z.down = d;
    } else {
      z.up = std::min(kMostEnlarged, z.up * 2);
    }
  } else {
    if (z.up > 1) {
      z.up /= 2;
    } else {
      int32_t d = 1;
      while (d <= z.down) d *= 2;
      z.down = std::min(kMostReduced, d);
    }
  }
  SetZoom(z);
}

void PreviewView::SetZoom(Zoom zoom) {
  // Keeps the full-size point under the display's centre where it was.
  const gint w = area_->allocation.width, h = area_->allocation.height;
  hostsim::FrameSize before, after;
  const bool known = FrameAt(zoom_.down, &before) && FrameAt(zoom.down, &after);
  const double cx = (double(panX_) + w / 2.0) * zoom_.down / zoom_.up - double(before.originX) * zoom_.down;
  const double cy = (double(panY_) + h / 2.0) * zoom_.down / zoom_.up - double(before.originY) * zoom_.down;
  zoom_ = zoom;
  fitted_ = false;
  if (known) {
    panX_ = int64_t((cx / zoom.down + after.originX) * zoom.up - w / 2.0);
    panY_ = int64_t((cy / zoom.down + after.originY) * zoom.up - h / 2.0);
  }
  UpdateScrolling();
  Redraw();
}

void PreviewView::UpdateScrolling() {
  hostsim::FrameSize frame;
  if (!FrameAt(zoom_.down, &frame)) return;
  const gint w = area_->allocation.width, h = area_->allocation.height;
  const int64_t fw = int64_t(frame.width) * zoom_.up, fh = int64_t(frame.height) * zoom_.up;
  // A frame smaller than the display sits in its middle.
  panX_ = fw <= w ? -(w - fw) / 2 : std::clamp<int64_t>(panX_, 0, fw - w);
  panY_ = fh <= h ? -(h - fh) / 2 : std::clamp<int64_t>(panY_, 0, fh - h);
  updating_ = true;
  gtk_adjustment_configure(hadj_, double(std::max<int64_t>(0, panX_)), 0, double(std::max<int64_t>(fw, w)),
                           16, w * 0.9, w);
  gtk_adjustment_configure(vadj_, double(std::max<int64_t>(0, panY_)), 0, double(std::max<int64_t>(fh, h)),
                           16, h * 0.9, h);
  updating_ = false;
  char text[32];
  if (zoom_.up > 1)
    std::snprintf(text, sizeof text, "%d00%%", zoom_.up);
  else
    std::snprintf(text, sizeof text, "%.4g%%", 100.0 / zoom_.down);
  gtk_label_set_text(GTK_LABEL(zoomLabel_), text);
}

bool PreviewView::Draw(bool draft, std::string* error) {
  const gint w = area_->allocation.width, h = area_->allocation.height;
  if (w <= 1 || h <= 1) return true;  // not shown yet; drawn once it has its size
  if (fitted_) Fit();
  UpdateScrolling();
  hostsim::FrameSize frameN, frameK;
  const int32_t n = zoom_.down, m = zoom_.up;
  // A draft reduces twice as much, unless the layer would shrink to nothing.
  const int32_t k = draft && n * 2 <= std::max(visible_.width, visible_.height) ? n * 2 : n;
  if (!FrameAt(n, &frameN) || !FrameAt(k, &frameK)) {
    *error = "the module could not size the preview's frame";
    return false;
  }
  // Display pixel (dx, dy) shows full-size layer pixel (fx, fy), which lies in module pixel
  // fx / k of the layer reduced by k.
  auto fullX = [&](int64_t dx) { return FloorDiv((panX_ + dx) * n, m) - int64_t(frameN.originX) * n; };
  auto fullY = [&](int64_t dy) { return FloorDiv((panY_ + dy) * n, m) - int64_t(frameN.originY) * n; };
  auto atKX = [&](int64_t dx) { return FloorDiv(fullX(dx), k) + frameK.originX; };
  auto atKY = [&](int64_t dy) { return FloorDiv(fullY(dy), k) + frameK.originY; };
  ViewRect view;
  view.x = int32_t(std::clamp<int64_t>(atKX(0), 0, frameK.width));
  view.y = int32_t(std::clamp<int64_t>(atKY(0), 0, frameK.height));
  view.width = int32_t(std::clamp<int64_t>(atKX(w - 1) + 1, 0, frameK.width)) - view.x;
  view.height = int32_t(std::clamp<int64_t>(atKY(h - 1) + 1, 0, frameK.height)) - view.y;
  std::vector<uint8_t> rendered;
  if (!RenderView(effect_.session(), LayerAt(k), controls_, draft ? 0 : quality_, view, look_,
                  &rendered, error, effect_.bands()))
    return false;

  std::vector<uint8_t> shown(size_t(w) * size_t(h) * 4, 0);
  std::vector<int64_t> columns(static_cast<size_t>(w));
  for (gint dx = 0; dx < w; ++dx) columns[size_t(dx)] = atKX(dx) - view.x;
  for (gint dy = 0; dy < h; ++dy) {
    const int64_t sy = atKY(dy) - view.y;
    if (sy < 0 || sy >= view.height) continue;
    const uint8_t* row = &rendered[size_t(sy) * size_t(view.width) * 4];
    uint8_t* out = &shown[size_t(dy) * size_t(w) * 4];
    for (gint dx = 0; dx < w; ++dx) {
      const int64_t sx = columns[size_t(dx)];
      if (sx >= 0 && sx < view.width) std::copy_n(row + sx * 4, 4, out + size_t(dx) * 4);
    }
  }
  ToDisplay(&shown);
  gimp_preview_area_draw(GIMP_PREVIEW_AREA(area_), 0, 0, w, h, GIMP_RGBA_IMAGE, shown.data(), w * 4);
  lastHash_ = Hash(shown);
  drawnWidth_ = w;
  drawnHeight_ = h;
  char text[160];
  std::snprintf(text, sizeof text, "zoom %d/%d frame %dx%d display %dx%d at layer %lld %lld",
                m, n, frameN.width, frameN.height, w, h, static_cast<long long>(fullX(0)),
                static_cast<long long>(fullY(0)));
  lastView_ = text;
  if (!draft) Dump(shown, w, h, fullX(0) + offsetX_, fullY(0) + offsetY_);
  if (onDrawn) onDrawn(draft);
  return true;
}

std::string PreviewView::Describe() const { return lastView_; }

void PreviewView::Redraw() {
  std::string error;
  (void)Draw(false, &error);  // a failed redraw keeps what the preview showed
}

// The image's numbers as the screen shows them: through GIMP's colour management, by its
// settings and the screen's profile, as the canvas draws the image. Unchanged where GIMP
// manages no colour or the image's profile is the screen's.
void PreviewView::ToDisplay(std::vector<uint8_t>* rgba) const {
  if (colorConfig_ == nullptr || profile_ == nullptr) return;
  const Babl* bytes = babl_format("R'G'B'A u8");
  GimpColorTransform* display = gimp_widget_get_color_transform(area_, colorConfig_, profile_, bytes, bytes);
  if (display == nullptr) return;
  std::vector<uint8_t> shown(rgba->size());
  gimp_color_transform_process_pixels(display, bytes, rgba->data(), bytes, shown.data(), rgba->size() / 4);
  g_object_unref(display);
  rgba->swap(shown);
}

// For anyone checking the preview against the canvas: the shown pixels as a PAM file in
// the folder SHADOWFX_GIMP_PREVIEW_DUMP names, called after their hash, with the canvas
// place of the top-left pixel.
void PreviewView::Dump(const std::vector<uint8_t>& rgba, gint width, gint height, int64_t canvasX,
                       int64_t canvasY) const {
  const char* folder = std::getenv("SHADOWFX_GIMP_PREVIEW_DUMP");
  if (folder == nullptr || *folder == '\0') return;
  char name[32];
  std::snprintf(name, sizeof name, "/preview-%08x.pam", lastHash_);
  FILE* file = std::fopen((std::string(folder) + name).c_str(), "wb");
  if (file == nullptr) return;
  std::fprintf(file,
               "P7\n# canvas %lld %lld\n# zoom %d/%d\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\n"
               "TUPLTYPE RGB_ALPHA\nENDHDR\n",
               static_cast<long long>(canvasX), static_cast<long long>(canvasY), zoom_.up,
               zoom_.down, width, height);
  std::fwrite(rgba.data(), 1, rgba.size(), file);
  std::fclose(file);
}

void PreviewView::OnZoomIn(PreviewView* self) { self->ZoomBy(1); }
void PreviewView::OnZoomOut(PreviewView* self) { self->ZoomBy(-1); }
void PreviewView::OnOneToOne(PreviewView* self) { self->SetZoom(Zoom{}); }

void PreviewView::OnFit(PreviewView* self) {
  self->Fit();
  self->Redraw();
}

void PreviewView::OnScrolled(PreviewView* self) {
  if (self->updating_) return;
  self->panX_ = int64_t(gtk_adjustment_get_value(self->hadj_));
  self->panY_ = int64_t(gtk_adjustment_get_value(self->vadj_));
  self->Redraw();
}

void PreviewView::OnResized(GtkWidget* area, GtkAllocation*, PreviewView* self) {
  // Drawn from an idle call: a draw inside the allocation would be thrown away.
  if (self->idle_ != 0) return;
  if (area->allocation.width == self->drawnWidth_ && area->allocation.height == self->drawnHeight_)
    return;
  self->idle_ = g_idle_add([](gpointer user) -> gboolean {
    auto* view = static_cast<PreviewView*>(user);
    view->idle_ = 0;
    const GtkAllocation& a = view->area_->allocation;
    if (a.width != view->drawnWidth_ || a.height != view->drawnHeight_) view->Redraw();
    return FALSE;
  }, self);
}

gboolean PreviewView::OnKey(GtkWidget*, GdkEventKey* event, PreviewView* self) {
  const int64_t step = 32;
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_KP_Add: case GDK_KEY_equal: self->ZoomBy(1); return TRUE;
    case GDK_KEY_minus: case GDK_KEY_KP_Subtract: self->ZoomBy(-1); return TRUE;
    case GDK_KEY_1: case GDK_KEY_KP_1: self->SetZoom(Zoom{}); return TRUE;
    case GDK_KEY_0: case GDK_KEY_KP_0: OnFit(self); return TRUE;
    case GDK_KEY_Left: gtk_adjustment_set_value(self->hadj_, double(self->panX_ - step)); return TRUE;
    case GDK_KEY_Right: gtk_adjustment_set_value(self->hadj_, double(self->panX_ + step)); return TRUE;
    case GDK_KEY_Up: gtk_adjustment_set_value(self->vadj_, double(self->panY_ - step)); return TRUE;
    case GDK_KEY_Down: gtk_adjustment_set_value(self->vadj_, double(self->panY_ + step)); return TRUE;
    default: return FALSE;
  }
}

gboolean PreviewView::OnWheel(GtkWidget*, GdkEventScroll* event, PreviewView* self) {
  if (event->direction == GDK_SCROLL_UP) self->ZoomBy(1);
  if (event->direction == GDK_SCROLL_DOWN) self->ZoomBy(-1);
  return TRUE;
}

gboolean PreviewView::OnPress(GtkWidget* area, GdkEventButton* event, PreviewView* self) {
  gtk_widget_grab_focus(area);
  self->dragX_ = event->x;
  self->dragY_ = event->y;
  return TRUE;
}

gboolean PreviewView::OnMotion(GtkWidget*, GdkEventMotion* event, PreviewView* self) {
  if ((event->state & GDK_BUTTON1_MASK) == 0) return FALSE;
  const double dx = self->dragX_ - event->x, dy = self->dragY_ - event->y;
  self->dragX_ = event->x;
  self->dragY_ = event->y;
  self->updating_ = true;
  gtk_adjustment_set_value(self->hadj_, gtk_adjustment_get_value(self->hadj_) + dx);
  gtk_adjustment_set_value(self->vadj_, gtk_adjustment_get_value(self->vadj_) + dy);
  self->updating_ = false;
  OnScrolled(self);
  return TRUE;
}

}  // namespace shadowfx_gimp
