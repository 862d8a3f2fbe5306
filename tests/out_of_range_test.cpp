// Values a host may send outside the declared ranges (scripts, old projects) and worlds of
// odd sizes. Run under the sanitizers, these show any undefined arithmetic; hostsim's guard
// bytes show any write outside a world.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "module/host/commands.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "tests/support/test_host.h"

namespace {

constexpr Fixed kPixel = 65536;
// Outputs are made at most this large, whatever frame setup asked for: the render must work
// from the world it is handed.
constexpr int32_t kOutputCap = 48;
constexpr int32_t kFromFrame = -1;

struct OddCase {
  const char* name;
  hostsim::Controls controls;
  hostsim::RenderSettings settings;
  int32_t layerW = 9, layerH = 6;
  int32_t outW = kFromFrame, outH = kFromFrame;
  ErrCode renderCode = kErrNone;
};

hostsim::Controls Ctl(Fixed angle, Fixed distance, Fixed blur, Fixed intensity) {
  hostsim::Controls c;
  c.color = Pixel8{255, 17, 99, 201};
  c.angle = angle;
  c.distance = distance;
  c.blur = blur;
  c.intensity = intensity;
  return c;
}

hostsim::RenderSettings Ds(int32_t xNum, uint32_t xDen, int32_t yNum, uint32_t yDen, int32_t quality = 1) {
  hostsim::RenderSettings s;
  s.quality = quality;
  s.dsxNum = xNum;
  s.dsxDen = xDen;
  s.dsyNum = yNum;
  s.dsyDen = yDen;
  return s;
}

const hostsim::RenderSettings kFull = Ds(1, 1, 1, 1);

void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }

struct Outcome {
  ErrCode frameCode = -1;
  hostsim::FrameSize frame;
  ErrCode renderCode = -1;
  ref::Image output;
  int fills = 0;
  bool showMessage = false;
};

// Frame setup, then a render into a world of the case's size (or the frame's, capped), on
// a fresh host; every host-side check that holds whatever the values is made here.
Outcome RenderOdd(const OddCase& c) {
  Outcome o;
  hostsim::Host host;
  auto module = hostsim::Module::Linked(FilterMain, PluginDataEntryFunction);
  {
    hostsim::Session session(host, *module);
    EXPECT_EQ(session.GlobalSetup(), 0);
    EXPECT_EQ(session.ParamsSetup(), 0);

    std::mt19937 rng(41);
    PixelWorld* layer = host.MakeWorld(c.layerW, c.layerH, false, c.layerW * 4 + 8);
    EXPECT_NE(layer, nullptr);
    const ref::Image layerImage = testhost::RandomImage(c.layerW, c.layerH, false, rng);
    testhost::WriteWorld(*layer, layerImage);

    o.frameCode = session.FrameSetup(layer, c.controls, c.settings, &o.frame);
    // A host allocates what frame setup asks for: never a negative side or one past the cap.
    EXPECT_GE(o.frame.width, 0);
    EXPECT_LE(o.frame.width, 30000);
    EXPECT_GE(o.frame.height, 0);
    EXPECT_LE(o.frame.height, 30000);

    const int32_t w = c.outW != kFromFrame ? c.outW : std::min(o.frame.width, kOutputCap);
    const int32_t h = c.outH != kFromFrame ? c.outH : std::min(o.frame.height, kOutputCap);
    PixelWorld* output = host.MakeWorld(w, h, false, w * 4 + 12);
    EXPECT_NE(output, nullptr);
    o.renderCode = session.Render(layer, c.controls, c.settings, o.frame, output);
    o.output = testhost::ReadWorld(*output);
    o.fills = host.Calls(hostsim::Callback::Fill);
    o.showMessage = (host.out.flags & kOutFlagShowMessage) != 0;

    EXPECT_TRUE(host.PaddingIntact(output));
    EXPECT_TRUE(host.PaddingIntact(layer));
    EXPECT_TRUE(testhost::SameImage(testhost::ReadWorld(*layer), layerImage));
    EXPECT_EQ(host.LiveWorlds(), 0);
    EXPECT_EQ(host.LiveHandles(), 1);  // the global data
    host.FreeWorld(output);
    host.FreeWorld(layer);
  }
  EXPECT_TRUE(host.NothingLive());
  EXPECT_EQ(host.LiveStringTables(), 0);
  return o;
}

class OutOfRange : public ::testing::TestWithParam<OddCase> {};

TEST_P(OutOfRange, RendersWithinTheWorldAndLeavesNothingBehind) {
  const OddCase& c = GetParam();
  const Outcome o = RenderOdd(c);
  EXPECT_EQ(o.frameCode, kErrNone);
  EXPECT_EQ(o.renderCode, c.renderCode);
  if (o.renderCode != kErrNone) {
    // A refused world is refused before anything is drawn, and the user is told.
    EXPECT_EQ(o.fills, 0);
    EXPECT_TRUE(o.showMessage);
    return;
  }
  // The colouring is the last step: when it has run, every pixel carries the colour.
  for (int32_t y = 0; y < o.output.height; ++y) {
    for (int32_t x = 0; x < o.output.width; ++x) {
      ASSERT_EQ(o.output.at(x, y, 1), 17u);
      ASSERT_EQ(o.output.at(x, y, 2), 99u);
      ASSERT_EQ(o.output.at(x, y, 3), 201u);
    }
  }
}

const Fixed kAngle = 120 * kPixel, kDist = 5 * kPixel, kBlur = 3 * kPixel;

INSTANTIATE_TEST_SUITE_P(
    Controls, OutOfRange,
    ::testing::Values(
        OddCase{"NegativeDistance", Ctl(kAngle, -7 * kPixel, kBlur, 0), kFull},
        OddCase{"HugeDistance", Ctl(kAngle, INT32_MAX, kBlur, 0), kFull},
        OddCase{"LowestDistance", Ctl(kAngle, INT32_MIN, kBlur, 0), kFull},
        OddCase{"NegativeBlur", Ctl(kAngle, kDist, -5 * kPixel, 0), kFull},
        OddCase{"LowestBlur", Ctl(kAngle, kDist, INT32_MIN, 0), kFull},
        OddCase{"BlurFarAboveFifty", Ctl(kAngle, kDist, 5000 * kPixel, 0), kFull},
        OddCase{"HighestBlur", Ctl(kAngle, kDist, INT32_MAX, 0), kFull},
        OddCase{"IntensityAboveSixHundred", Ctl(kAngle, kDist, kBlur, 601 * kPixel), kFull},
        OddCase{"HighestIntensity", Ctl(kAngle, kDist, kBlur, INT32_MAX), kFull},
        OddCase{"HighestIntensityWidestBlur", Ctl(kAngle, kDist, 50 * kPixel, INT32_MAX), kFull},
        OddCase{"NegativeIntensity", Ctl(kAngle, kDist, kBlur, -250 * kPixel), kFull},
        OddCase{"LowestIntensity", Ctl(kAngle, kDist, 40 * kPixel, INT32_MIN), kFull},
        OddCase{"LowestAngle", Ctl(INT32_MIN, kDist, kBlur, 0), kFull},
        OddCase{"HighestAngle", Ctl(INT32_MAX, 300 * kPixel, kBlur, 0), kFull},
        OddCase{"EverythingAtItsTop", Ctl(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), kFull},
        OddCase{"EverythingAtItsBottom", Ctl(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN), kFull},
        OddCase{"DraftQualityOddCode", Ctl(kAngle, kDist, kBlur, 0), Ds(1, 1, 1, 1, -3)}),
    [](const ::testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Downsampling, OutOfRange,
    ::testing::Values(OddCase{"ZeroNumerators", Ctl(kAngle, kDist, kBlur, 0), Ds(0, 1, 0, 1)},
                      OddCase{"NegativeNumerators", Ctl(kAngle, kDist, kBlur, 0), Ds(-1, 1, -3, 2)},
                      OddCase{"ZeroDenominators", Ctl(kAngle, kDist, kBlur, 0), Ds(1, 0, 1, 0)},
                      OddCase{"ZeroOverZero", Ctl(kAngle, kDist, kBlur, 0), Ds(0, 0, 0, 0)},
                      OddCase{"DenominatorsAboveNumerators", Ctl(kAngle, kDist, kBlur, 0), Ds(1, 3, 2, 7)},
                      OddCase{"TinyFactors", Ctl(kAngle, kDist, kBlur, 0), Ds(1, UINT32_MAX, 1, 65536)},
                      OddCase{"HugeFactors", Ctl(kAngle, 300 * kPixel, 50 * kPixel, 0),
                              Ds(INT32_MAX, 1, INT32_MIN, 1)},
                      OddCase{"DenominatorsThatWrapTheCap", Ctl(kAngle, kDist, kBlur, 0),
                              Ds(1, 0x80000000u, 1, 0x40000000u)}),
    [](const ::testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

OddCase Sized(const char* name, int32_t layerW, int32_t layerH, int32_t outW, int32_t outH, ErrCode code = kErrNone,
              Fixed blur = kBlur) {
  OddCase c{name, Ctl(kAngle, kDist, blur, 200 * kPixel), kFull};
  c.layerW = layerW;
  c.layerH = layerH;
  c.outW = outW;
  c.outH = outH;
  c.renderCode = code;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, OutOfRange,
    ::testing::Values(Sized("EmptyLayer", 0, 0, kFromFrame, kFromFrame), Sized("LayerWithoutRows", 7, 0, kFromFrame, kFromFrame),
                      Sized("OnePixelLayer", 1, 1, kFromFrame, kFromFrame),
                      Sized("OutputSmallerThanTheFrame", 9, 6, 3, 2), Sized("OutputLargerThanTheFrame", 9, 6, 40, 33),
                      Sized("EmptyOutput", 9, 6, 0, 0), Sized("OutputWithoutRows", 9, 6, 12, 0),
                      Sized("OutputWithoutColumns", 9, 6, 0, 12), Sized("OnePixelOutput", 9, 6, 1, 1),
                      Sized("OneRowOutput", 9, 6, 30, 1), Sized("OneColumnOutput", 9, 6, 1, 30),
                      // The shift's line indices and the blur's rectangle are 16-bit.
                      Sized("LongestRow", 9, 6, 32767, 2), Sized("LongestColumn", 9, 6, 2, 32767),
                      // Without the blur, which has a limit of its own, the shift would run.
                      Sized("RowPastTheLongest", 9, 6, 32768, 1, kErrBadWorld, 0),
                      // Each side is refused by itself; a world past both would take gigabytes.
                      Sized("ColumnPastTheLongest", 9, 6, 1, 40000, kErrBadWorld, 0)),
    [](const ::testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

// Where a value is held to its declared range, it renders as that limit does.
TEST(OutOfRangeLimits, IntensityAboveSixHundredRendersAsSixHundred) {
  for (Fixed blur : {2 * kPixel, 17 * kPixel, 40 * kPixel, 50 * kPixel}) {
    SCOPED_TRACE(blur);
    const OddCase top{"top", Ctl(kAngle, kDist, blur, 600 * kPixel), kFull, 23, 19};
    const Outcome want = RenderOdd(top);
    for (Fixed intensity : {600 * kPixel + 1, 5000 * kPixel, INT32_MAX}) {
      OddCase c = top;
      c.controls.intensity = intensity;
      const Outcome got = RenderOdd(c);
      EXPECT_TRUE(testhost::SameImage(got.output, want.output)) << intensity;
    }
  }
}

TEST(OutOfRangeLimits, IntensityBelowMinusHundredLeavesNoShadow) {
  for (Fixed intensity : {-100 * kPixel - 1, -1000 * kPixel, INT32_MIN}) {
    const Outcome o = RenderOdd(OddCase{"low", Ctl(kAngle, kDist, 9 * kPixel, intensity), kFull, 23, 19});
    ASSERT_EQ(o.renderCode, kErrNone);
    for (int32_t y = 0; y < o.output.height; ++y)
      for (int32_t x = 0; x < o.output.width; ++x) ASSERT_EQ(o.output.at(x, y, 0), 0u) << intensity;
  }
}

// Rows closer together than a row of pixels, or not a whole number of pixels apart: the
// steps that write the world directly would run past its last row or into row padding.
TEST(OutOfRangeWorlds, RowsThatOverlapOrSplitPixelsAreRefusedUntouched) {
  hostsim::Host host;
  auto module = hostsim::Module::Linked(FilterMain, PluginDataEntryFunction);
  hostsim::Session session(host, *module);
  ASSERT_EQ(session.GlobalSetup(), 0);
  ASSERT_EQ(session.ParamsSetup(), 0);
  PixelWorld* layer = host.MakeWorld(3, 3);
  for (int32_t rowBytes : {0, 4, 28, -28, 33, 34, -35}) {
    SCOPED_TRACE(rowBytes);
    std::vector<uint8_t> memory(300, 0x5C);
    PixelWorld output{};
    output.rowBytes = rowBytes;
    output.width = 8;
    output.height = 4;
    output.extent = {0, 0, 8, 4};
    output.data = memory.data() + (rowBytes < 0 ? 150 : 0);
    const hostsim::FrameSize frame{8, 4, 1, 1};
    host.ResetCounts();
    EXPECT_EQ(session.Render(layer, Ctl(kAngle, kDist, kBlur, 0), kFull, frame, &output), kErrBadWorld);
    EXPECT_EQ(memory, std::vector<uint8_t>(300, 0x5C));
    EXPECT_EQ(host.Calls(hostsim::Callback::Fill), 0);
  }
  host.FreeWorld(layer);
}

}  // namespace
