// Frame setup and render through hostsim with whatever a host might hand over: layers of 0
// to 300 pixels a side with padded rows, 8- and 16-bit worlds, every control value, quality
// and downsample factor, outputs of the frame's size or any other, and a host call that
// fails. Any write outside a world, change to the layer, leak, or (for values in their
// ranges) difference from the plain reference of the render aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "module/host/commands.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "tests/support/reference_render.h"
#include "tests/support/render_case.h"

namespace {

constexpr Fixed kPixel = 65536;
constexpr int32_t kMaxLayerSide = 300;
// Frame setup may ask for up to 30000 a side; the render must do with what it gets.
constexpr int32_t kMaxOutputSide = 320;
// The plain reference sums every tap; it is asked only about small outputs.
constexpr int64_t kMaxReferencePixels = 96 * 96;

// What the input asked for, printed with a finding.
char gCase[512];

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_render: %s\n%s\n", what, gCase);
  std::abort();
}

// A control value: often inside its range, sometimes just outside, sometimes anything.
Fixed ControlValue(FuzzedDataProvider& in, Fixed max) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return in.ConsumeIntegralInRange<Fixed>(0, max);
    case 1:
      return in.ConsumeIntegralInRange<Fixed>(0, max / kPixel) * kPixel;
    case 2:
      return in.ConsumeIntegralInRange<Fixed>(-8 * kPixel, 8 * kPixel);
    default:
      return in.ConsumeIntegral<Fixed>();
  }
}

int32_t Numerator(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? 1 : in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 4) : in.ConsumeIntegral<int32_t>();
}

uint32_t Denominator(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(1, 4) : in.ConsumeIntegral<uint32_t>();
}

size_t PixelBytes(const PixelWorld& w) { return WorldIsDeep(w) ? 8 : 4; }

uint8_t* Row(const PixelWorld& w, int32_t y) {
  return static_cast<uint8_t*>(w.data) + static_cast<ptrdiff_t>(y) * w.rowBytes;
}

std::vector<uint8_t> Pixels(const PixelWorld& w) {
  std::vector<uint8_t> px;
  for (int32_t y = 0; y < w.height; ++y) px.insert(px.end(), Row(w, y), Row(w, y) + w.width * PixelBytes(w));
  return px;
}

ref::Image ImageOf(const PixelWorld& w) {
  ref::Image img(w.width, w.height);
  for (int32_t y = 0; y < w.height; ++y)
    for (int32_t x = 0; x < w.width; ++x)
      for (int c = 0; c < 4; ++c) img.at(x, y, c) = Row(w, y)[x * 4 + c];
  return img;
}

bool InRanges(const hostsim::Controls& c, const hostsim::RenderSettings& s) {
  return c.distance >= 0 && c.distance <= 300 * kPixel && c.blur >= 0 && c.blur <= 50 * kPixel &&
         c.intensity >= 0 && c.intensity <= 600 * kPixel && s.dsxNum == 1 && s.dsyNum == 1 && s.dsxDen >= 1 &&
         s.dsxDen <= 4 && s.dsyDen >= 1 && s.dsyDen <= 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);

  hostsim::Controls c;
  c.color = Pixel8{in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(),
                   in.ConsumeIntegral<uint8_t>()};
  c.angle = in.ConsumeBool() ? in.ConsumeIntegralInRange<Fixed>(-720 * kPixel, 720 * kPixel) : in.ConsumeIntegral<Fixed>();
  c.distance = ControlValue(in, 300 * kPixel);
  c.blur = ControlValue(in, 50 * kPixel);
  c.intensity = ControlValue(in, 600 * kPixel);
  hostsim::RenderSettings s;
  s.quality = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 1) : in.ConsumeIntegral<int32_t>();
  s.dsxNum = Numerator(in);
  s.dsxDen = Denominator(in);
  s.dsyNum = Numerator(in);
  s.dsyDen = Denominator(in);

  const int32_t layerW = in.ConsumeIntegralInRange(0, kMaxLayerSide);
  const int32_t layerH = in.ConsumeIntegralInRange(0, kMaxLayerSide);
  const bool layerDeep = in.ConsumeIntegralInRange(0, 7) == 0;
  const int32_t layerPad = in.ConsumeIntegralInRange(0, 19);
  const bool outputFromFrame = in.ConsumeBool();
  int32_t outW = in.ConsumeIntegralInRange(0, kMaxOutputSide);
  int32_t outH = in.ConsumeIntegralInRange(0, kMaxOutputSide);
  const bool outputDeep = in.ConsumeIntegralInRange(0, 15) == 0;
  // Rows of an output hold whole pixels; now and then they do not, which is refused.
  const int32_t outputPad = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegralInRange(1, 3)
                                                                  : 4 * in.ConsumeIntegralInRange(0, 4);
  const bool originFromFrame = in.ConsumeBool();
  const int32_t originX = in.ConsumeIntegral<int32_t>() % 400;
  const int32_t originY = in.ConsumeIntegral<int32_t>() % 400;
  const bool fault = in.ConsumeIntegralInRange(0, 3) == 0;
  const auto failing = static_cast<hostsim::Callback>(in.ConsumeIntegralInRange(0, static_cast<int>(hostsim::Callback::Count) - 1));
  const int failAt = in.ConsumeIntegralInRange(1, 64);
  const std::vector<uint8_t> pattern = in.ConsumeRemainingBytes<uint8_t>();

  hostsim::Host host;
  auto module = hostsim::Module::Linked(FilterMain, PluginDataEntryFunction);
  {
    hostsim::Session session(host, *module);
    if (session.GlobalSetup() != 0 || session.ParamsSetup() != 0) Fail("setup failed");

    const int32_t pixelBytes = layerDeep ? 8 : 4;
    PixelWorld* layer = host.MakeWorld(layerW, layerH, layerDeep, layerW * pixelBytes + layerPad);
    if (layer == nullptr) Fail("no layer");
    for (int32_t y = 0; y < layerH; ++y) {
      uint8_t* row = Row(*layer, y);
      for (int32_t i = 0; i < layerW * pixelBytes; ++i) {
        const size_t k = static_cast<size_t>(y) * 7919u + static_cast<size_t>(i);
        row[i] = pattern.empty() ? static_cast<uint8_t>(k * 37u) : pattern[k % pattern.size()];
      }
    }
    const std::vector<uint8_t> layerBefore = Pixels(*layer);

    hostsim::FrameSize frame;
    if (session.FrameSetup(layer, c, s, &frame) != 0) Fail("frame setup failed");
    if (frame.width < 0 || frame.width > 30000 || frame.height < 0 || frame.height > 30000) Fail("frame size");
    if (outputFromFrame) {
      outW = std::min(frame.width, kMaxOutputSide);
      outH = std::min(frame.height, kMaxOutputSide);
    }
    if (!originFromFrame) {
      frame.originX = originX;
      frame.originY = originY;
    }
    PixelWorld* output = host.MakeWorld(outW, outH, outputDeep, outW * (outputDeep ? 8 : 4) + outputPad);
    if (output == nullptr) Fail("no output");

    std::snprintf(gCase, sizeof gCase,
                  "angle %d distance %d blur %d intensity %d quality %d ds %d/%u %d/%u; layer %dx%d%s pad %d; "
                  "output %dx%d%s pad %d origin %d,%d (frame %dx%d); fault %d at %d",
                  c.angle, c.distance, c.blur, c.intensity, s.quality, s.dsxNum, s.dsxDen, s.dsyNum, s.dsyDen, layerW,
                  layerH, layerDeep ? " deep" : "", layerPad, outW, outH, outputDeep ? " deep" : "", outputPad,
                  frame.originX, frame.originY, frame.width, frame.height, fault ? static_cast<int>(failing) : -1,
                  failAt);
    if (fault) host.FailNth(failing, failAt, 4242);
    host.out.flags = 0;
    const ErrCode err = session.Render(layer, c, s, frame, output);
    const bool faultFired = fault && host.Calls(failing) >= failAt;

    if (!host.PaddingIntact(output) || !host.PaddingIntact(layer)) Fail("write outside a world");
    if (Pixels(*layer) != layerBefore) Fail("the layer was changed");
    if (host.LiveHandles() != 1) Fail("a handle left behind");
    if (host.LiveWorlds() != (faultFired && failing == hostsim::Callback::DisposeWorld ? 1 : 0))
      Fail("a world left behind");
    if (err == kErrOutOfMemory && (host.out.flags & kOutFlagShowMessage) == 0) Fail("out of memory unannounced");
    // An origin far outside the output (frame setup hands out such origins for a zero
    // denominator) wraps the placement into an inverted pair of rectangles, which hostsim's
    // Copy, measuring them in 64 bits, refuses instead of copying nothing.
    const bool wrappedCopy = err == hostsim::kErrBadRect && host.copyLog.size() == 1 &&
                             (host.copyLog[0].dst.right <= host.copyLog[0].dst.left ||
                              host.copyLog[0].dst.bottom <= host.copyLog[0].dst.top);
    const bool refused = err == kErrBadWorld && (outputDeep || (outH > 1 && outputPad % 4 != 0));
    if (refused && (host.Calls(hostsim::Callback::Fill) != 0 || (host.out.flags & kOutFlagShowMessage) == 0))
      Fail("a refused world was touched or the user not told");
    if (err != 0 && !faultFired && !refused && !layerDeep && !wrappedCopy) {
      std::fprintf(stderr, "code %d; output %dx%d, origin %d,%d\n", err, outW, outH, frame.originX, frame.originY);
      for (const hostsim::CopyCall& k : host.copyLog)
        std::fprintf(stderr, "copy %d,%d,%d,%d -> %d,%d,%d,%d\n", k.src.left, k.src.top, k.src.right, k.src.bottom,
                     k.dst.left, k.dst.top, k.dst.right, k.dst.bottom);
      Fail("a render failed with no cause");
    }

    if (err == 0 && !outputDeep) {
      const ref::Image got = ImageOf(*output);
      for (int32_t y = 0; y < outH; ++y)
        for (int32_t x = 0; x < outW; ++x)
          if (got.at(x, y, 1) != c.color.red || got.at(x, y, 2) != c.color.green || got.at(x, y, 3) != c.color.blue)
            Fail("a pixel without the colour");
      if (!faultFired && !layerDeep && InRanges(c, s) && int64_t{outW} * outH <= kMaxReferencePixels) {
        const hostsim::FrameSize placed{outW, outH, frame.originX, frame.originY};
        if (!(ref::Render(testhost::CaseOf(ImageOf(*layer), c, s, placed)) == got))
          Fail("the render differs from the reference");
      }
    }
    host.FreeWorld(output);
    host.FreeWorld(layer);
    host.ClearFaults();
  }
  if (host.LiveHandles() != 0 || host.LiveStringTables() != 0) Fail("left behind after setdown");
  return 0;
}
