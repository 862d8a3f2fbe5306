// The render command through hostsim, against the plain reference of the whole render.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "module/common/global_data.h"
#include "module/common/string_table.h"
#include "module/host/commands.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "module/render/render_shadow.h"
#include "tests/support/reference_render.h"
#include "tests/support/render_case.h"
#include "tests/support/test_host.h"

namespace {

using hostsim::Callback;
using testhost::CaseOf;
using testhost::ReadWorld;
using testhost::SameImage;
using testhost::WriteWorld;

// One unit in 16.16 fixed point. Degrees and pixels share the scale, so 3 * kPixel + 19661 reads
// as 3.3.
constexpr Fixed kPixel = 65536;

// Members are built in declaration order, and the session takes both the host and the module, so
// those two must stay declared before it.
class RenderTest : public ::testing::Test {
 protected:
  RenderTest() : module(hostsim::Module::Linked(FilterMain, PluginDataEntryFunction)), session(host, *module) {}

  void SetUp() override {
    // The blur's message comes from the string table kept in the global data.
    ASSERT_EQ(session.GlobalSetup(), 0);
    // Taken after GlobalSetup so that handles the global data still holds count as the baseline. A
    // render must come back to exactly this number.
    baseHandles = host.LiveHandles();
  }

  PixelWorld* RandomLayer(int32_t w, int32_t h, std::mt19937& rng, ref::Image* img) {
    PixelWorld* layer = host.MakeWorld(w, h);
    *img = testhost::RandomImage(w, h, false, rng);
    WriteWorld(*layer, *img);
    return layer;
  }

  hostsim::Host host;
  std::unique_ptr<hostsim::Module> module;
  hostsim::Session session;
  int baseHandles = 0;
};

// Pixel8 lists alpha first, so color is alpha 9 with red 1, green 2 and blue 3. Only the three
// colour channels reach out, whose own alpha stays 200.
TEST(ColorizePixel, SetsTheColourAndKeepsAlpha) {
  Pixel8 color{9, 1, 2, 3};
  Pixel8 in{11, 12, 13, 14};
  Pixel8 out{200, 50, 60, 70};
  EXPECT_EQ(ColorizePixel(&color, 5, 6, &in, &out), 0);
  EXPECT_EQ(out.alpha, 200);
  EXPECT_EQ(out.red, 1);
  EXPECT_EQ(out.green, 2);
  EXPECT_EQ(out.blue, 3);
  EXPECT_EQ(in.alpha, 11);
}

// Runs 4 angles, 3 blurs, 3 qualities and 2 downsamples, 72 renders in all, through one session,
// so state left behind by one render can show up in the next.
TEST_F(RenderTest, MatchesTheReferenceInEveryQuadrantQualityBlurAndDownsample) {
  std::mt19937 rng(777);
  // 3.3 pixels: fractions in both axes, in all four quadrants.
  const Fixed angles[] = {30 * kPixel, 150 * kPixel, 210 * kPixel, 330 * kPixel};
  // No blur, the smallest non-zero amount at 1/65536, and about 3.3. The middle value would vanish
  // if it were rounded before being compared with zero.
  const Fixed blurs[] = {0, 1, 3 * kPixel + 20000};
  struct Downsample {
    int32_t num;
    uint32_t den;
  };
  const Downsample downsamples[] = {{1, 1}, {1, 2}};
  std::uniform_int_distribution<int32_t> size(1, 19);
  for (const Fixed angle : angles) {
    for (const Fixed blur : blurs) {
      // Only 1 is high; any other quality drops the fractions.
      for (const int32_t quality : {0, 1, 2}) {
        for (const Downsample ds : downsamples) {
          hostsim::Controls c;
          c.angle = angle;
          c.distance = 3 * kPixel + 19661;
          c.blur = blur;
          c.intensity = 150 * kPixel;  // no effect without the blur
          // Braced initialisers are evaluated left to right, so the four draws land in the
          // channels in a fixed order.
          c.color = Pixel8{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                           static_cast<uint8_t>(rng())};
          hostsim::RenderSettings s;
          s.quality = quality;
          s.dsxNum = s.dsyNum = ds.num;
          s.dsxDen = s.dsyDen = ds.den;
          SCOPED_TRACE("angle " + std::to_string(angle >> 16) + ", blur " + std::to_string(blur) + ", quality " +
                       std::to_string(quality) + ", downsample 1/" + std::to_string(ds.den));
          ref::Image img;
          PixelWorld* layer = RandomLayer(size(rng), size(rng), rng, &img);
          ErrCode err = -1;
          hostsim::FrameSize frame;
          PixelWorld* output = session.RenderFrame(layer, c, s, &err, &frame);
          ASSERT_EQ(err, 0);
          // The reference is given the frame the session chose, so this checks the pixels within
          // that frame and not whether the frame has the right size.
          ASSERT_TRUE(SameImage(ReadWorld(*output), ref::Render(CaseOf(img, c, s, frame))));
          ASSERT_TRUE(host.PaddingIntact(output));
          ASSERT_EQ(host.LiveHandles(), baseHandles);
          // The layer and the output are still allocated here, so this count leaves them out and
          // is about worlds obtained while rendering.
          ASSERT_EQ(host.LiveWorlds(), 0);
          host.FreeWorld(output);
          host.FreeWorld(layer);
        }
      }
    }
  }
}

// The layer lands at origin plus offset. For the first frame that is left -3 + 2 = -1 and top -2 +
// 1 = -1, so it spans -1 to 11 across and -1 to 8 down over an 8 x 6 output and loses pixels on
// each side.
TEST_F(RenderTest, ClipsTheCopyAtEveryEdgeAndSkipsALayerWhollyOutside) {
  struct Frame {
    const char* name;
    hostsim::FrameSize frame;
    bool copiesSomething;
  };
  // A 12 x 9 layer; the offset adds (2, 1) at Angle 120, Distance 2.5.
  const Frame frames[] = {
      {"cut on all four sides", {8, 6, -3, -2}, true},
      {"cut right and bottom", {10, 7, 1, 1}, true},
      {"one pixel past the right", {13, 10, 0, 0}, true},
      {"one pixel past the bottom", {14, 9, 0, 0}, true},
      {"one pixel past the left", {12, 10, -3, 0}, true},
      {"one pixel past the top", {14, 9, 0, -2}, true},
      // The blur still softens a world one pixel across.
      {"one pixel wide", {1, 12, -5, 0}, true},
      {"one pixel high", {16, 1, 0, -4}, true},
      {"wholly right", {10, 7, 40, 0}, false},
      {"wholly below", {10, 7, 0, 30}, false},
      {"wholly left", {10, 7, -40, 0}, false},
      {"wholly above", {10, 7, 0, -30}, false},
  };
  std::mt19937 rng(31);
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    hostsim::Controls c;
    c.angle = 120 * kPixel;
    c.distance = 2 * kPixel + 32768;
    c.blur = 2 * kPixel;
    hostsim::RenderSettings s;
    ref::Image img;
    PixelWorld* layer = RandomLayer(12, 9, rng, &img);
    // The output is made by hand from the table. FrameSetup would size the frame around the layer
    // and its offset, and these cuts would not happen.
    PixelWorld* output = host.MakeWorld(f.frame.width, f.frame.height);
    host.copyLog.clear();
    ASSERT_EQ(session.Render(layer, c, s, f.frame, output), 0);
    EXPECT_TRUE(SameImage(ReadWorld(*output), ref::Render(CaseOf(img, c, s, f.frame))));
    // Copy is called even for a layer wholly outside; the rectangle it then gets holds no pixels.
    // The size is asserted first because the next lines index entry 0.
    ASSERT_EQ(host.copyLog.size(), 1u);
    const Rect& src = host.copyLog[0].src;
    const Rect& dst = host.copyLog[0].dst;
    // Equal sizes mean source and destination were trimmed together; trimming only one would move
    // or scale the picture.
    EXPECT_EQ(src.right - src.left, dst.right - dst.left);
    EXPECT_EQ(src.bottom - src.top, dst.bottom - dst.top);
    EXPECT_EQ(dst.right > dst.left && dst.bottom > dst.top, f.copiesSomething);
    host.FreeWorld(output);
    host.FreeWorld(layer);
  }
}

TEST_F(RenderTest, Angle120Distance5SplitsTheOffsetTowardZero) {
  // One opaque pixel: x16 283779 = 4 pixels + 21635, ny16 163840 = 2 pixels + 32768.
  hostsim::Controls c;
  // Angle and Distance keep the Controls defaults, 120 and 5, which the offsets below depend on.
  c.blur = 0;
  PixelWorld* layer = host.MakeWorld(1, 1);
  WriteWorld(*layer, [] {
    ref::Image one(1, 1);
    one.px = {255, 255, 255, 255};
    return one;
  }());
  for (const int32_t quality : {1, 0}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    hostsim::RenderSettings s;
    s.quality = quality;
    host.copyLog.clear();
    ErrCode err = -1;
    hostsim::FrameSize frame;
    PixelWorld* output = session.RenderFrame(layer, c, s, &err, &frame);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(frame.originX, 0);
    ASSERT_EQ(frame.originY, 0);
    ASSERT_EQ(host.copyLog.size(), 1u);
    // Left, top, right, bottom: one pixel at the whole part of the offset. Both qualities copy to
    // this same place and differ only afterwards.
    const Rect want{4, 2, 5, 3};
    EXPECT_EQ(std::memcmp(&host.copyLog[0].dst, &want, sizeof want), 0);
    const ref::Image got = ReadWorld(*output);
    for (int32_t y = 0; y < got.height; ++y) {
      for (int32_t x = 0; x < got.width; ++x) {
        // 255 right by 21635/65536 gives 171 and 84; down by a half, 86 and 42 in both rows.
        uint32_t alpha = 0;
        // The shift spreads right and down, so only columns 4 and 5 of rows 2 and 3 carry alpha:
        // 171 halves to 86 and 84 to 42.
        if (quality == 1 && (y == 2 || y == 3)) alpha = x == 4 ? 86 : x == 5 ? 42 : 0;
        if (quality == 0 && x == 4 && y == 2) alpha = 255;
        EXPECT_EQ(got.at(x, y, 0), alpha) << "pixel " << x << ", " << y;
      }
    }
    host.FreeWorld(output);
  }
  host.FreeWorld(layer);
}

TEST_F(RenderTest, ReportsProgressInRowsAndColumnsOfTheOutput) {
  struct Case {
    const char* name;
    Fixed angle, distance, blur;
    int32_t quality;
    bool shifts;
  };
  const Case cases[] = {
      {"draft, no blur", 120 * kPixel, 5 * kPixel, 0, 0, false},
      {"high, no blur", 120 * kPixel, 5 * kPixel, 0, 1, true},
      {"draft, blur", 120 * kPixel, 5 * kPixel, 3 * kPixel, 0, false},
      {"high, blur", 120 * kPixel, 5 * kPixel, 3 * kPixel, 1, true},
      {"high, whole-pixel offset", 90 * kPixel, 10 * kPixel, 0, 1, false},
  };
  std::mt19937 rng(3);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    hostsim::Controls c;
    c.angle = k.angle;
    c.distance = k.distance;
    c.blur = k.blur;
    hostsim::RenderSettings s;
    s.quality = k.quality;
    ref::Image img;
    PixelWorld* layer = RandomLayer(9, 6, rng, &img);
    host.progressLog.clear();
    host.iterateLog.clear();
    ErrCode err = -1;
    hostsim::FrameSize frame;
    PixelWorld* output = session.RenderFrame(layer, c, s, &err, &frame);
    ASSERT_EQ(err, 0);
    const int32_t w = frame.width, h = frame.height;
    // The blur's share is set aside whenever Blur is not zero, although the blur itself adds
    // nothing to progressLog.
    const int32_t blurShare = k.blur != 0 ? w + h : 0;
    // The shift's share depends on quality alone. In the whole-pixel case nothing is shifted and
    // no Progress comes, yet w + h is still part of the total.
    const int32_t shiftShare = k.quality == 1 ? w + h : 0;
    // For a 14 x 10 frame at high quality without blur this is 10 + 0 + 24 = 34, and Iterate
    // starts from 24.
    const int32_t total = h + blurShare + shiftShare;
    ASSERT_EQ(host.progressLog.size(), k.shifts ? static_cast<size_t>(w + h) : 0u);
    for (size_t i = 0; i < host.progressLog.size(); ++i) {
      EXPECT_EQ(host.progressLog[i].done, static_cast<int32_t>(i));
      EXPECT_EQ(host.progressLog[i].total, total);
    }
    ASSERT_EQ(host.iterateLog.size(), 1u);
    EXPECT_EQ(host.iterateLog[0].base, blurShare + shiftShare);
    EXPECT_EQ(host.iterateLog[0].total, total);
    host.FreeWorld(output);
    host.FreeWorld(layer);
  }
}

TEST_F(RenderTest, EveryFailingStepEndsTheRenderWithItsCodeAndNothingLive) {
  struct Failure {
    const char* name;
    Callback callback;  // Count: a stop at the nth Progress instead
    int nth;
    ErrCode code;
    ErrCode want;
    // The first two say whether the call was reached, not whether it worked: a Copy or Iterate
    // that fails is still logged.
    bool copied, iterated, message;
  };
  // The rows follow the order in which the render reaches its steps, so each one also shows that
  // the earlier steps had passed. A refused handle gives kErrOutOfMemory and the message instead
  // of the armed code 1.
  const Failure failures[] = {
      {"Fill fails", Callback::Fill, 1, 21, 21, false, false, false},
      {"Copy fails", Callback::Copy, 1, 22, 22, true, false, false},
      {"the shift's NewWorld fails", Callback::NewWorld, 1, 23, 23, true, false, false},
      {"a stop at the third Progress", Callback::Count, 3, 24, 24, true, false, false},
      {"the first blur buffer is refused", Callback::NewHandle, 1, 1, kErrOutOfMemory, true, false, true},
      {"the second blur buffer is refused", Callback::NewHandle, 2, 1, kErrOutOfMemory, true, false, true},
      {"Iterate fails", Callback::Iterate, 1, 25, 25, true, true, false},
  };
  std::mt19937 rng(8);
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    hostsim::Controls c;
    c.blur = 2 * kPixel;
    hostsim::RenderSettings s;
    ref::Image img;
    PixelWorld* layer = RandomLayer(7, 5, rng, &img);
    hostsim::FrameSize frame;
    // Frame setup runs before a fault is armed, so the fault can only strike the render itself.
    ASSERT_EQ(session.FrameSetup(layer, c, s, &frame), 0);
    PixelWorld* output = host.MakeWorld(frame.width, frame.height);
    host.copyLog.clear();
    host.iterateLog.clear();
    host.out.flags = 0;
    host.out.message[0] = '\0';
    if (f.callback == Callback::Count) {
      host.StopAtProgress(f.nth, f.code);
    } else {
      host.FailNth(f.callback, f.nth, f.code);
    }
    EXPECT_EQ(session.Render(layer, c, s, frame, output), f.want);
    EXPECT_EQ(host.copyLog.size(), f.copied ? 1u : 0u);
    EXPECT_EQ(host.iterateLog.size(), f.iterated ? 1u : 0u);
    EXPECT_EQ((host.out.flags & kOutFlagShowMessage) != 0, f.message);
    if (f.message) {
      const char* text = LocalText(&host.in, StrBlurOutOfMemory);
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(host.out.message, text);
    }
    EXPECT_EQ(host.LiveHandles(), baseHandles);
    EXPECT_EQ(host.LiveWorlds(), 0);
    host.ClearFaults();
    host.FreeWorld(output);
    host.FreeWorld(layer);
  }
}

TEST_F(RenderTest, RefusesA16BitOutputWithoutTouchingIt) {
  std::mt19937 rng(16);
  ref::Image img;
  PixelWorld* layer = RandomLayer(4, 4, rng, &img);
  PixelWorld* output = host.MakeWorld(9, 8, true);
  const ref::Image before = testhost::RandomImage(9, 8, true, rng);
  WriteWorld(*output, before);
  host.out.flags = 0;
  hostsim::FrameSize frame{9, 8, 0, 0};
  EXPECT_EQ(session.Render(layer, hostsim::Controls{}, hostsim::RenderSettings{}, frame, output), kErrBadWorld);
  EXPECT_TRUE(SameImage(ReadWorld(*output), before));
  EXPECT_TRUE(host.PaddingIntact(output));
  // Fill is the render's first drawing step, so a count of 0 shows that the depth is checked
  // before it.
  EXPECT_EQ(host.Calls(Callback::Fill), 0);
  EXPECT_TRUE(host.copyLog.empty());
  EXPECT_TRUE(host.iterateLog.empty());
  EXPECT_NE(host.out.flags & kOutFlagShowMessage, 0u);
  EXPECT_GT(std::strlen(host.out.message), 0u);
}

TEST_F(RenderTest, AnEmptyOutputRendersCleanlyWithoutTheBlur) {
  struct Size {
    int32_t w, h;
  };
  std::mt19937 rng(0);
  for (const Size z : {Size{0, 5}, Size{6, 0}}) {
    SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h));
    ref::Image img;
    PixelWorld* layer = RandomLayer(3, 3, rng, &img);
    PixelWorld* output = host.MakeWorld(z.w, z.h);
    // NewHandle calls made during setup or for the previous size must not be counted against this
    // render.
    host.ResetCounts();
    host.iterateLog.clear();
    hostsim::FrameSize frame{z.w, z.h, 1, 1};
    hostsim::Controls c;  // Blur 5, at high quality
    EXPECT_EQ(session.Render(layer, c, hostsim::RenderSettings{}, frame, output), 0);
    EXPECT_EQ(host.Calls(Callback::NewHandle), 0);
    EXPECT_EQ(host.LiveWorlds(), 0);
    ASSERT_EQ(host.iterateLog.size(), 1u);
    // Both shares stay reserved even though there is nothing to blur: 0 x 5 gives base 10 and
    // total 15, 6 x 0 gives 12 and 12.
    EXPECT_EQ(host.iterateLog[0].base, 2 * (z.w + z.h));
    EXPECT_EQ(host.iterateLog[0].total, z.h + 2 * (z.w + z.h));
    host.FreeWorld(output);
    host.FreeWorld(layer);
  }
}

}  // namespace
