/*
 * Times the stages of the shadow render one by one on a single output world, then the whole
 * render, beside a memcpy of as many bytes. Fixture takes a session through its setup calls and
 * makes the worlds; RunCase then works through the stages in order, so later ones find the pixels
 * and buffers that earlier ones left. Times are stored by name in the result, and the sums are
 * read back from there through Ms. A failed call ends the process through Check.
 */
#include "bench/stage_timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench/layer_shapes.h"
#include "module/blur/alpha_plane.h"
#include "module/blur/blur_columns.h"
#include "module/blur/blur_plan.h"
#include "module/blur/blur_rows.h"
#include "module/blur/blur_shadow_alpha.h"
#include "module/blur/blur_sweep.h"
#include "module/common/fixed_point.h"
#include "module/common/shadow_offset.h"
#include "module/host/commands.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "module/render/render_shadow.h"
#include "module/shift/shift_phases.h"

// The first stage of that name wins. An unknown name gives 0, the same as a stage that took no
// time.
double CaseResult::Ms(const std::string& name) const {
  for (const StageTime& s : stages) {
    if (s.name == name) return s.ms;
  }
  return 0;
}

namespace {

// Angle, distance, blur and intensity are 16.16 fixed point: 5.4 becomes 353894, a blur of 50
// becomes 3276800.
hostsim::Controls BenchControls(int32_t blur) {
  hostsim::Controls c;
  c.color = Pixel8{255, 20, 30, 40};
  c.angle = 120 << 16;
  c.distance = static_cast<Fixed>(std::lround(5.4 * 65536));
  c.blur = blur << 16;
  c.intensity = 100 << 16;
  return c;
}

// before runs outside the timed span and may be null. reps must be at least 1, since the first of
// the reps + 1 runs is dropped and the median needs a kept one; with 9 kept it is index 4 of the
// sorted times.
double MedianMs(int reps, const std::function<void()>& before, const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i <= reps; ++i) {
    if (before) before();
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    if (i > 0) times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // the first warms up
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Check(ErrCode err, const char* what) {
  if (err != 0) {
    std::fprintf(stderr, "shadowfx_bench: %s failed with code %d\n", what, err);
    std::exit(1);
  }
}

// A session with the effect set up, the bench layer and an output world of its frame.
struct Fixture {
  explicit Fixture(int32_t layerWidth, int32_t layerHeight, int32_t blur)
      : module(hostsim::Module::Linked(FilterMain, PluginDataEntryFunction)), session(host, *module) {
    host.poisonNewMemory = false;  // timing the module, not our checks
    Check(session.GlobalSetup(), "global setup");
    Check(session.ParamsSetup(), "parameter setup");
    controls = BenchControls(blur);
    layer = host.MakeWorld(layerWidth, layerHeight);
    // The nonzero code makes Check exit, so a null layer never reaches PaintShapes.
    if (layer == nullptr) Check(kErrOutOfMemory, "the layer");
    PaintShapes(layer);
    Check(session.FrameSetup(layer, controls, settings, &frame), "frame setup");
    // Made after FrameSetup, which fills in the frame size used here.
    output = host.MakeWorld(frame.width, frame.height);
    if (output == nullptr) Check(kErrOutOfMemory, "the output world");
  }

  ErrCode Render() { return session.Render(layer, controls, settings, frame, output); }

  // host and module come before session because session is constructed from both.
  hostsim::Host host;
  std::unique_ptr<hostsim::Module> module;
  hostsim::Session session;
  hostsim::Controls controls;
  hostsim::RenderSettings settings;
  hostsim::FrameSize frame;
  PixelWorld* layer = nullptr;
  PixelWorld* output = nullptr;
};

}  // namespace

uint64_t RenderOnce(int32_t layerWidth, int32_t layerHeight, int32_t blur) {
  Fixture f(layerWidth, layerHeight, blur);
  Check(f.Render(), "the render");
  return static_cast<uint64_t>(f.output->rowBytes) * static_cast<uint64_t>(f.output->height);
}

CaseResult RunCase(int32_t layerWidth, int32_t layerHeight, int32_t blur, int reps) {
  Fixture f(layerWidth, layerHeight, blur);
  hostsim::Host& host = f.host;
  PixelWorld* out = f.output;
  const UtilCallbacks* u = host.in.utils;
  EffectRef ref = host.in.effectRef;
  const int32_t w = out->width, h = out->height;
  // Counts whole rows with any padding, so the memcpy moves as much as the output world occupies.
  const size_t worldBytes = static_cast<size_t>(out->rowBytes) * static_cast<size_t>(h);

  CaseResult result;
  result.layerWidth = layerWidth;
  result.layerHeight = layerHeight;
  result.blur = blur;
  result.outWidth = w;
  result.outHeight = h;
  // The memcpy is timed a few times before every stage and its median taken over the whole
  // case, so a machine whose speed drifts during the run still gets a fair yardstick.
  std::vector<uint8_t> from(worldBytes, 1), to(worldBytes, 2);
  std::vector<double> copies;
  auto sampleMemcpy = [&] {
    for (int i = 0; i < 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::memcpy(to.data(), from.data(), worldBytes);
      const auto t1 = std::chrono::steady_clock::now();
      copies.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  };
  auto add = [&](const char* name, double ms) { result.stages.push_back({name, ms}); };
  // Emptied before each run and outside its timed span, so entries do not pile up over the
  // repetitions.
  auto clearLogs = [&] {
    host.progressLog.clear();
    host.copyLog.clear();
    host.iterateLog.clear();
    host.releaseLog.clear();
  };

  std::memcpy(to.data(), from.data(), worldBytes);  // both touched before any timing

  // The offset as the render splits it.
  host.Activate();
  const ShadowOffset off = ComputeShadowOffset(&host.in, f.controls.angle, f.controls.distance);
  // Splits the offset into whole pixels for the copy and a remainder for the shift phases, with y
  // negated. The division truncates towards zero: x16 = 98304 gives 1 pixel and leaves 32768, half
  // a pixel. A negative offset leaves a negative remainder.
  const int32_t xpx = Low16(off.x16 / 65536), ypx = Low16(-off.y16 / 65536);
  const Fixed xf = off.x16 - xpx * 65536, yf = -off.y16 - ypx * 65536;
  // A common scale for the positions passed below: the row shift gets 0, the column shift h, the
  // colouring total - h. With w = 100 and h = 50 the total is 350 and these are 0, 50 and 300.
  const int32_t total = h + 2 * (w + h);

  sampleMemcpy();
  add("fill", MedianMs(reps, nullptr, [&] { Check(u->Fill(ref, nullptr, nullptr, out), "Fill"); }));

  Rect src = f.layer->extent;
  // The layer's rectangle moved without a change of size: with left 0, an origin of 60 and an
  // offset of 4 pixels it starts at 64.
  const Rect dst{src.left + f.frame.originX + xpx, src.top + f.frame.originY + ypx,
                 src.right + f.frame.originX + xpx, src.bottom + f.frame.originY + ypx};
  sampleMemcpy();
  add("copy", MedianMs(reps, nullptr, [&] { Check(u->Copy(ref, f.layer, out, &src, &dst), "Copy"); }));

  PixelWorld scratch{};
  // One line, a pixel longer than the longer side, serves both the row and the column shift.
  Check(u->NewWorld(ref, std::max(w, h) + 1, 1, 0, &scratch), "NewWorld");
  Check(u->Fill(ref, nullptr, nullptr, &scratch), "Fill");
  sampleMemcpy();
  add("row shift", MedianMs(reps, clearLogs, [&] {
        Check(ShiftRowPhase(&host.in, xf, 0, total, out, &scratch), "the row shift");
      }));
  sampleMemcpy();
  add("column shift", MedianMs(reps, clearLogs, [&] {
        Check(ShiftColumnPhase(&host.in, yf, h, total, out, &scratch), "the column shift");
      }));
  Check(u->DisposeWorld(ref, &scratch), "DisposeWorld");

  // The blur's stages on buffers of the sizes the driver takes from the host.
  std::vector<uint8_t> plane(static_cast<size_t>(w) * h);
  std::vector<uint16_t> inter(static_cast<size_t>(w) * h);
  std::vector<int32_t> sums(2 * static_cast<size_t>(std::max(w, h)));
  auto* pixels = static_cast<uint8_t*>(out->data);
  const Fixed blurValue = blur << 16;
  const int32_t r = BlurRadius(blurValue);
  BlurPlan rowPlan, columnPlan;
  // The rows get a gain of 65536, one in 16.16, and the intensity goes into the column plan, so it
  // is applied once.
  MakeBlurPlan(0, w, r, 65536, &rowPlan);
  MakeBlurPlan(0, h, r, BlurGain(f.controls.intensity), &columnPlan);
  sampleMemcpy();
  add("alpha extract", MedianMs(reps, nullptr, [&] { ExtractAlpha(pixels, out->rowBytes, w, h, plane.data(), w); }));
  sampleMemcpy();
  // Row steps are in bytes: w for the plane, 2 * w for inter, whose elements are two bytes wide.
  add("row pass", MedianMs(reps, nullptr, [&] {
        (rowPlan.wideKernel ? BlurRowsWide : BlurRowsNarrow)(plane.data(), inter.data(), h, w, 2 * w, rowPlan, r * r);
      }));
  sampleMemcpy();
  // Reads what the row pass left in inter and writes over plane, so it has to come after that
  // pass; repeating it starts from the same input each time.
  add("column pass", MedianMs(reps, nullptr, [&] {
        (columnPlan.wideKernel ? BlurColumnsWide : BlurColumnsNarrow)(inter.data(), plane.data(), w, 2 * w, w,
                                                                     columnPlan, columnPlan.normaliser, sums.data());
      }));
  sampleMemcpy();
  add("write back", MedianMs(reps, nullptr, [&] { WriteBackAlpha(plane.data(), w, w, h, pixels, out->rowBytes); }));
  // The driver's way on the vector levels: one sweep, both passes on the alpha bytes where
  // they lie.
  const PlaneRef planeRef{plane.data(), w}, interRef{inter.data(), 2 * w};
  // This untimed call finds out whether the sweep applies to this case. If it returns false, no
  // sweep stage is added and the blur figure falls back on the sum by plane.
  const bool sweep = BlurAlphaInPlace(blurValue, f.controls.intensity, out, planeRef, interRef, sums.data());
  if (sweep) {
    sampleMemcpy();
    add("blur sweep", MedianMs(reps, nullptr, [&] {
          BlurAlphaInPlace(blurValue, f.controls.intensity, out, planeRef, interRef, sums.data());
        }));
  }

  Pixel8 color = f.controls.color;
  sampleMemcpy();
  add("colouring", MedianMs(reps, clearLogs, [&] {
        Check(u->Iterate(&host.in, total - h, total, nullptr, nullptr, &color, ColorizePixel, out), "Iterate");
      }));

  // Sums must follow their parts, because Ms gives 0 for a stage not yet added.
  add("shift phases", result.Ms("row shift") + result.Ms("column shift"));
  add("blur by plane", result.Ms("alpha extract") + result.Ms("row pass") + result.Ms("column pass") +
                           result.Ms("write back"));
  // What BlurShadowAlpha runs between taking and returning its buffers.
  add("blur", sweep ? result.Ms("blur sweep") : result.Ms("blur by plane"));
  sampleMemcpy();
  add("BlurShadowAlpha", MedianMs(reps, nullptr, [&] {
        Check(BlurShadowAlpha(&host.in, &host.out, blurValue, f.controls.intensity, out), "BlurShadowAlpha");
      }));
  sampleMemcpy();
  add("RenderShadow", MedianMs(reps, clearLogs, [&] { Check(f.Render(), "the render"); }));
  sampleMemcpy();
  // Three copies per sample make 36 over the case, or 39 with the sweep, whatever reps is; the
  // median is then index 18 or 19.
  std::sort(copies.begin(), copies.end());
  result.memcpyMs = copies[copies.size() / 2];
  return result;
}
