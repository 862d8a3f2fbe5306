// Session: drives one effect instance through its commands as a host does.
#include <cstring>

#include "hostsim/host_impl.h"
#include "hostsim/module.h"

namespace hostsim {

// ptrs_ is the array filterMain receives; it points into this object's own defs_, so the addresses
// hold only while the session lives.
Session::Session(Host& h, const Module& m) : host(h), module(m) {
  for (int i = 0; i < 6; ++i) ptrs_[i] = &defs_[i];
}

// Setting down calls into both the module and the host, so both must outlive the session.
Session::~Session() {
  if (setUp) GlobalSetdown();
}

// This does not pass through Command, so it activates the host itself. ctx lives on the stack: the
// module may use it only until its entry returns.
ErrCode Session::Register(std::vector<Registration>* out) {
  if (module.pluginDataEntry == nullptr) return kErrBadParam;
  host.Activate();
  callbacks::RegistrationContext ctx{&host, out};
  return module.pluginDataEntry(&ctx, callbacks::RegisterEffect);
}

// On failure the global data is not taken over and setUp stays false, so the destructor sends no
// setdown.
ErrCode Session::GlobalSetup() {
  const ErrCode err = Command(CmdGlobalSetup, nullptr, Controls{}, nullptr);
  if (err == 0) {
    // A host keeps the global data the module handed out and passes it back.
    host.in.globalData = host.out.globalData;
    setUp = true;
  }
  return err;
}

ErrCode Session::ParamsSetup() {
  // The controls of this instance are the ones this setup declares.
  host.params.clear();
  return Command(CmdParamsSetup, nullptr, Controls{}, nullptr);
}

// Sliders are matched by order of declaration: distance, blur, intensity; a fourth is ignored. A
// control that was not declared reads as zero, not as the initial value in Controls, so a missing
// angle gives 0 and not 120 << 16.
Controls Session::DeclaredDefaults() const {
  Controls c;
  c.color = Pixel8{0, 0, 0, 0};
  c.angle = c.distance = c.blur = c.intensity = 0;
  Fixed* sliders[] = {&c.distance, &c.blur, &c.intensity};
  size_t slider = 0;
  for (const ParamDef& p : host.params) {
    if (p.type == kParamColor) {
      c.color = p.u.color.value;
    } else if (p.type == kParamAngle) {
      c.angle = p.u.angle.value;
    } else if (p.type == kParamSlider && slider < 3) {
      *sliders[slider++] = p.u.slider.deflt;
    }
  }
  return c;
}

ErrCode Session::About(std::string* text) {
  const ErrCode err = Command(CmdAbout, nullptr, Controls{}, nullptr);
  // The length is bounded by the buffer, so a message without a terminator is still read within
  // it.
  if (text != nullptr) text->assign(host.out.message, strnlen(host.out.message, kMessageBytes));
  return err;
}

namespace {

void ApplySettings(InData& in, const RenderSettings& s) {
  in.quality = s.quality;
  in.downsampleXNum = s.dsxNum;
  in.downsampleXDen = s.dsxDen;
  in.downsampleYNum = s.dsyNum;
  in.downsampleYDen = s.dsyDen;
}

}  // namespace

// The size is copied out even when the command fails, so it means something only when 0 is
// returned.
ErrCode Session::FrameSetup(PixelWorld* layer, const Controls& c, const RenderSettings& s,
                            FrameSize* size) {
  ApplySettings(host.in, s);
  const ErrCode err = Command(CmdFrameSetup, layer, c, nullptr);
  if (size != nullptr) {
    size->width = host.out.width;
    size->height = host.out.height;
    size->originX = host.out.originX;
    size->originY = host.out.originY;
  }
  return err;
}

// The origin that frame setup reported goes back in through host.in, where it stays for later
// commands until another Render replaces it.
ErrCode Session::Render(PixelWorld* layer, const Controls& c, const RenderSettings& s,
                        const FrameSize& frame, PixelWorld* output) {
  ApplySettings(host.in, s);
  host.in.originX = frame.originX;
  host.in.originY = frame.originY;
  return Command(CmdRender, layer, c, output);
}

PixelWorld* Session::RenderFrame(PixelWorld* layer, const Controls& c, const RenderSettings& s,
                                 ErrCode* err, FrameSize* size) {
  FrameSize frame;
  ErrCode e = FrameSetup(layer, c, s, &frame);
  if (size != nullptr) *size = frame;
  PixelWorld* output = nullptr;
  if (e == 0) {
    output = host.MakeWorld(frame.width, frame.height);
    // MakeWorld also returns null for a negative size, so a frame width of -1 is reported with
    // this code too.
    if (output == nullptr) e = kErrOutOfMemory;
  }
  if (e == 0) e = Render(layer, c, s, frame, output);
  if (e != 0 && output != nullptr) {
    host.FreeWorld(output);
    output = nullptr;
  }
  if (err != nullptr) *err = e;
  return output;
}

ErrCode Session::GlobalSetdown() {
  // Cleared before the command runs, so that a setdown that fails is not sent again by the
  // destructor.
  setUp = false;
  return Command(CmdGlobalSetdown, nullptr, Controls{}, nullptr);
}

// The parameter records are rebuilt for every command, so what a module writes into them does not
// reach the next one. The host is activated each time because another may have become current on
// this thread since.
ErrCode Session::Command(int32_t cmd, PixelWorld* layer, const Controls& c, PixelWorld* output) {
  if (module.filterMain == nullptr) return kErrBadParam;
  FillParams(layer, c);
  host.Activate();
  return module.filterMain(cmd, &host.in, &host.out, ptrs_, output, nullptr);
}

void Session::FillParams(PixelWorld* layer, const Controls& c) {
  // The host's copies of the declared records, carrying the current values.
  static constexpr int32_t kTypes[6] = {0, kParamColor, kParamAngle, kParamSlider, kParamSlider,
                                        kParamSlider};
  for (int i = 1; i < 6; ++i) {
    // Slot 0 is the layer, which is not among the declared controls, so slot i takes params[i -
    // 1]. With three controls declared, slots 4 and 5 become zeroed records that carry just their
    // expected type; the same happens to a slot whose declared type differs.
    if (size_t(i) <= host.params.size() && host.params[size_t(i) - 1].type == kTypes[i]) {
      defs_[i] = host.params[size_t(i) - 1];
    } else {
      std::memset(&defs_[i], 0, sizeof defs_[i]);
      defs_[i].type = kTypes[i];
    }
  }
  std::memset(&defs_[0], 0, sizeof defs_[0]);
  // The record is copied but its data pointer is the same, so the module reads the caller's own
  // pixels. Without a layer the record stays all zeros.
  if (layer != nullptr) defs_[0].u.layer = *layer;
  defs_[1].u.color.value = c.color;
  defs_[2].u.angle.value = c.angle;
  defs_[3].u.slider.value = c.distance;
  defs_[4].u.slider.value = c.blur;
  defs_[5].u.slider.value = c.intensity;
}

}  // namespace hostsim
