// Renders through the plug-in in our OpenFX host against `shadowfx render` of the same
// layer and values: every window, tiles on many threads, render scales, depths and
// premultiplication, animated values, draft, abort and the frame limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "effect/layer_pixels.h"
#include "tests/ofx/ofx_fixture.h"

namespace testofx {
namespace {

class OfxRender : public OfxTest {};

constexpr OfxPointD kFull{1, 1};

TEST_F(OfxRender, EveryWindowHasTheBytesOfTheWholeFrame) {
  const shadowfx::RgbaImage layer = Sample(61, 43);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  // Each layer position, in turn: at the origin, and wholly at negative coordinates.
  for (const OfxPointD at : {OfxPointD{0, 0}, OfxPointD{-90, -70}}) {
    SCOPED_TRACE("layer at " + std::to_string(at.x) + "," + std::to_string(at.y));
    std::unique_ptr<Instance> i = NewInstance(p, layer, at.x, at.y);
    Look look;
    look.angle = 135;
    look.distance = 17.3;
    look.blur = 9;
    look.intensity = 60;
    look.rgb[0] = 0x20, look.rgb[1] = 0x10, look.rgb[2] = 0x60;
    look.Apply(*i);
    const shadowfx::RgbaImage ref = Reference("layer.png", look.Args());
    const OfxRectI rod = PixelsOf(i->sourceRod, kFull);
    const OfxRectI def = Definition(*i, kFull);
    // The reference's frame in pixel coordinates, and its pixels all within the region.
    const OfxRectI frame{rod.x1 + ref.offsetX, rod.y2 - ref.offsetY - ref.height, rod.x1 + ref.offsetX + ref.width,
                         rod.y2 - ref.offsetY};
    for (int y = frame.y1; y < frame.y2; ++y) {
      for (int x = frame.x1; x < frame.x2; ++x) {
        if (RefAt(ref, rod, x, y)[3] != 0) {
          ASSERT_TRUE(x >= def.x1 && x < def.x2 && y >= def.y1 && y < def.y2) << "shadow at " << x << "," << y;
        }
      }
    }
    const int cx = (def.x1 + def.x2) / 2, cy = (def.y1 + def.y2) / 2;
    struct Case {
      const char* name;
      OfxRectI window;
    };
    const Case cases[] = {
        {"the region of definition", def},
        {"the reference's whole frame", frame},
        {"wider than the region", {def.x1 - 7, def.y1 - 5, def.x2 + 9, def.y2 + 3}},
        {"left column", {def.x1, def.y1, def.x1 + 1, def.y2}},
        {"right column", {def.x2 - 1, def.y1, def.x2, def.y2}},
        {"top row", {def.x1, def.y2 - 1, def.x2, def.y2}},
        {"bottom row", {def.x1, def.y1, def.x2, def.y1 + 1}},
        {"top-left pixel", {def.x1, def.y2 - 1, def.x1 + 1, def.y2}},
        {"bottom-right pixel", {def.x2 - 1, def.y1, def.x2, def.y1 + 1}},
        {"a pixel in the middle", {cx, cy, cx + 1, cy + 1}},
        {"a pixel on the layer's edge", {rod.x2 - 1, rod.y1, rod.x2, rod.y1 + 1}},
        {"far out in the shadow", {def.x2 - 12, def.y1, def.x2, def.y1 + 9}},
        {"beside the layer, in the shadow", {rod.x2 - 2, rod.y1 - 10, rod.x2 + 6, rod.y1 + 4}},
        {"odd band across", {def.x1 + 3, cy - 4, def.x2 - 5, cy + 7}},
        {"outside the region", {def.x2 + 3, def.y2 + 3, def.x2 + 8, def.y2 + 6}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Output images as hosts make them: just the window, or the whole region with padded
      // rows, or running downwards in memory.
      struct Layout {
        bool whole;
        ImageFormat format;
      };
      ImageFormat padded;
      padded.rowPadding = 12;
      ImageFormat downwards;
      downwards.negativeRowBytes = true;
      downwards.rowPadding = 4;
      for (const Layout& l : {Layout{false, ImageFormat{}}, Layout{true, padded}, Layout{false, downwards}}) {
        const OfxRectI bounds =
            l.whole ? OfxRectI{std::min(def.x1, c.window.x1), std::min(def.y1, c.window.y1),
                               std::max(def.x2, c.window.x2), std::max(def.y2, c.window.y2)}
                    : c.window;
        std::unique_ptr<Image> image;
        ASSERT_EQ(i->Render(0, kFull, c.window, bounds, l.format, &image), ofx::kOfxStatOK);
        ASSERT_EQ(CompareBytes(*image, ref, rod, c.window), 0);
        EXPECT_EQ(host->liveImages.load(), 0);
      }
    }
  }
  EXPECT_TRUE(host->messages.empty());
}

// Without the plug-in's region of interest the host gives it only the window: a shadow
// cast from outside it is missing, so the region it asks for is what makes the bytes right.
TEST_F(OfxRender, TheRegionOfInterestIsWhatTheWindowNeeds) {
  const shadowfx::RgbaImage layer = Sample(40, 30);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  std::unique_ptr<Instance> i = NewInstance(p, layer);
  Look look;
  look.angle = 200;
  look.distance = 11.5;
  look.blur = 6;
  look.Apply(*i);
  const shadowfx::RgbaImage ref = Reference("layer.png", look.Args());
  const OfxRectI rod = PixelsOf(i->sourceRod, kFull);
  const OfxRectI window{10, 2, 26, 14};
  std::unique_ptr<Image> image;
  ASSERT_EQ(i->Render(0, kFull, window, window, ImageFormat{}, &image), ofx::kOfxStatOK);
  EXPECT_EQ(CompareBytes(*image, ref, rod, window), 0);
  // The region it asked for holds more than the window.
  const OfxRectI roi = PixelsOf(i->lastRoi, kFull);
  EXPECT_TRUE(roi.x1 < window.x1 || roi.y2 > window.y2) << roi.x1 << " " << roi.y1 << " " << roi.x2 << " " << roi.y2;
}

TEST_F(OfxRender, RandomTilesOnManyThreadsAtOnce) {
  const shadowfx::RgbaImage layer = Sample(300, 220);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  host->cpus = 3;
  std::unique_ptr<Instance> i = NewInstance(p, layer);
  Look look;
  look.angle = 40;
  look.distance = 23.7;
  look.blur = 31;
  look.intensity = 150;
  look.rgb[1] = 0x80;
  look.Apply(*i);
  const shadowfx::RgbaImage ref = Reference("layer.png", look.Args());
  const OfxRectI rod = PixelsOf(i->sourceRod, kFull);
  const OfxRectI def = Definition(*i, kFull);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(unsigned(t) * 7919u + 1);
      for (int n = 0; n < 6; ++n) {
        std::uniform_int_distribution<int> xs(def.x1, def.x2 - 1), ys(def.y1, def.y2 - 1);
        int x1 = xs(rng), x2 = xs(rng), y1 = ys(rng), y2 = ys(rng);
        if (x1 > x2) std::swap(x1, x2);
        if (y1 > y2) std::swap(y1, y2);
        // Large tiles now and then, so that a render is cut over the host's threads too.
        if (n == 0) x1 = def.x1, x2 = def.x2, y1 = def.y1, y2 = def.y2;
        const OfxRectI w{x1, y1, x2 + 1, y2 + 1};
        std::unique_ptr<Image> image;
        if (i->Render(0, kFull, w, w, ImageFormat{}, &image) != ofx::kOfxStatOK || CompareBytes(*image, ref, rod, w) != 0)
          ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(host->mostThreadsAtOnce.load(), 3 * 8);
  EXPECT_EQ(host->liveImages.load(), 0);
}

// A proxy render: the host's source reduced as the program reduces it, Distance and Blur
// scaled by the render scale.
TEST_F(OfxRender, RenderScalesAreTheProgramsDownsampledRender) {
  const shadowfx::RgbaImage layer = Sample(123, 77);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  for (const int n : {2, 4}) {
    SCOPED_TRACE("1/" + std::to_string(n));
    std::unique_ptr<Instance> i = NewInstance(p, layer, 8, -20);
    i->source = LayerOf(shadowfx::Downsample(layer, n), 8, -20);
    Look look;
    look.angle = 300;
    look.distance = 37;
    look.blur = 22;
    look.intensity = 80;
    look.Apply(*i);
    std::vector<std::string> args = look.Args();
    args.insert(args.end(), {"--downsample", std::to_string(n)});
    const shadowfx::RgbaImage ref = Reference("layer.png", args);
    const OfxPointD scale{1.0 / n, 1.0 / n};
    const OfxRectI rod = PixelsOf(i->sourceRod, scale);
    ASSERT_EQ(rod.x2 - rod.x1, i->source.width);
    const OfxRectI def = Definition(*i, scale);
    std::unique_ptr<Image> image;
    ASSERT_EQ(i->Render(0, scale, def, def, ImageFormat{}, &image), ofx::kOfxStatOK);
    EXPECT_EQ(CompareBytes(*image, ref, rod, def), 0);
    const OfxRectI part{def.x1 + 5, def.y1 + 3, def.x1 + 17, def.y2 - 4};
    ASSERT_EQ(i->Render(0, scale, part, part, ImageFormat{}, &image), ofx::kOfxStatOK);
    EXPECT_EQ(CompareBytes(*image, ref, rod, part), 0);
  }
}

// A scale that is no 1/N: the module at full size on the host's reduced source, with
// Distance and Blur scaled; non-square pixels: the shadow in the image's own pixels. Both
// in the General context.
TEST_F(OfxRender, OtherScalesAndNonSquarePixels) {
  const shadowfx::RgbaImage small = Sample(37, 23, "small.png");
  Plugin* p = Start(ofx::kOfxImageEffectContextGeneral);
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* name;
    OfxPointD scale;
    double pixelAspect;
    double distance, blur;  // what the program is given
  };
  for (const Case& c : {Case{"scale 0.3", {0.3, 0.3}, 1, 12, 6}, Case{"pixel aspect 2", {1, 1}, 2, 40, 20}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Instance> i = NewInstance(p, small, 0, 0, ofx::kOfxImageEffectContextGeneral);
    i->pixelAspect = c.pixelAspect;
    // The full-size layer on the canonical plane, of which the host hands over `small`.
    i->sourceRod = {0, 0, 37 * c.pixelAspect / c.scale.x, 23 / c.scale.y};
    PropertySet prefs;
    ASSERT_EQ(i->ClipPreferences(&prefs), ofx::kOfxStatOK);
    Look look;
    look.angle = 60;
    look.distance = 40;
    look.blur = 20;
    look.Apply(*i);
    Look asGiven = look;
    asGiven.distance = c.distance;
    asGiven.blur = c.blur;
    const shadowfx::RgbaImage ref = Reference("small.png", asGiven.Args());
    const OfxRectI rod = PixelsOf(i->sourceRod, c.scale, c.pixelAspect);
    ASSERT_EQ(rod.x2 - rod.x1, 37);
    ASSERT_EQ(rod.y2 - rod.y1, 23);
    const OfxRectI def = Definition(*i, c.scale, c.pixelAspect);
    std::unique_ptr<Image> image;
    ASSERT_EQ(i->Render(0, c.scale, def, def, ImageFormat{}, &image), ofx::kOfxStatOK);
    EXPECT_EQ(CompareBytes(*image, ref, rod, def), 0);
  }
}

TEST_F(OfxRender, AnimatedValuesAreThoseOfTheirTime) {
  const shadowfx::RgbaImage layer = Sample(50, 40);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  std::unique_ptr<Instance> i = NewInstance(p, layer);
  Look look;
  look.Apply(*i);
  i->SetKeys("distance", {{0, {4}}, {10, {24}}});
  i->SetKeys("blur", {{2, {0}}, {8, {12}}});
  i->SetKeys("angle", {{0, {90}}, {10, {270}}});
  i->SetKeys("color", {{0, {0, 0, 0}}, {10, {1, 0.5, 0}}});
  const OfxRectI rod = PixelsOf(i->sourceRod, kFull);
  struct Case {
    double time, distance, blur, angle;
    const char* color;
  };
  for (const Case& c : {Case{0, 4, 0, 90, "000000"}, Case{5, 14, 6, 180, "804000"}, Case{12, 24, 12, 270, "ff8000"}}) {
    SCOPED_TRACE(c.time);
    Look at = look;
    at.distance = c.distance;
    at.blur = c.blur;
    at.angle = c.angle;
    std::vector<std::string> args = at.Args();
    args.insert(args.end(), {"--color", c.color});
    const shadowfx::RgbaImage ref = Reference("layer.png", args);
    OfxRectD out{};
    ASSERT_EQ(i->RegionOfDefinition(c.time, kFull, &out), ofx::kOfxStatOK);
    const OfxRectI def = PixelsOf(out, kFull);
    std::unique_ptr<Image> image;
    ASSERT_EQ(i->Render(c.time, kFull, def, def, ImageFormat{}, &image), ofx::kOfxStatOK);
    EXPECT_EQ(CompareBytes(*image, ref, rod, def), 0);
  }
}

// Draft: the host's draft flag, or the parameter, gives the program's draft quality; the
// shadow alone is the program's render without --composite.
TEST_F(OfxRender, DraftAndTheShadowAlone) {
  const shadowfx::RgbaImage layer = Sample(45, 33);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  std::unique_ptr<Instance> i = NewInstance(p, layer);
  const OfxRectI rod = PixelsOf(i->sourceRod, kFull);
  struct Case {
    bool hostDraft, high, alone;
  };
  for (const Case& c : {Case{true, true, false}, Case{false, false, false}, Case{false, true, true}, Case{true, true, true}}) {
    SCOPED_TRACE(std::to_string(c.hostDraft) + std::to_string(c.high) + std::to_string(c.alone));
    Look look;
    look.distance = 7.4;
    look.angle = 33;
    look.blur = 3;
    look.high = c.high && !c.hostDraft;
    look.alone = c.alone;
    const shadowfx::RgbaImage ref = Reference("layer.png", look.Args(), !c.alone);
    look.high = c.high;
    look.Apply(*i);
    const OfxRectI def = Definition(*i, kFull);
    std::unique_ptr<Image> image;
    ASSERT_EQ(i->Render(0, kFull, def, def, ImageFormat{}, &image, c.hostDraft), ofx::kOfxStatOK);
    EXPECT_EQ(CompareBytes(*image, ref, rod, def), 0);
  }
}

// Every depth and premultiplication: the shadow is the module's 8-bit one in the image's
// depth, the layer drawn over it keeps its own values where it is opaque.
TEST_F(OfxRender, EveryDepthAndPremultiplication) {
  shadowfx::RgbaImage layer = Sample(48, 36);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  Look look;
  look.angle = 150;
  look.distance = 9.5;
  look.blur = 7;
  look.intensity = 40;
  look.rgb[0] = 0x30, look.rgb[1] = 0x60, look.rgb[2] = 0x90;
  struct Case {
    Depth depth;
    const char* components;
    const char* premult;
    double tolerance;  // in [0, 1] units, for pixels where the layer is partly transparent
  };
  const Case cases[] = {
      {Depth::Byte, ofx::kOfxImageComponentRGBA, ofx::kOfxImagePreMultiplied, 2.5 / 255},
      {Depth::Short, ofx::kOfxImageComponentRGBA, ofx::kOfxImageUnPreMultiplied, 1.5 / 255},
      {Depth::Short, ofx::kOfxImageComponentRGBA, ofx::kOfxImagePreMultiplied, 1.5 / 255},
      {Depth::Float, ofx::kOfxImageComponentRGBA, ofx::kOfxImageUnPreMultiplied, 1.5 / 255},
      {Depth::Float, ofx::kOfxImageComponentRGBA, ofx::kOfxImagePreMultiplied, 1.5 / 255},
      {Depth::Float, ofx::kOfxImageComponentRGB, ofx::kOfxImageOpaque, 1.5 / 255},
      {Depth::Byte, ofx::kOfxImageComponentAlpha, ofx::kOfxImagePreMultiplied, 2.5 / 255},
      {Depth::Float, ofx::kOfxImageComponentAlpha, ofx::kOfxImageUnPreMultiplied, 1.5 / 255},
  };
  for (const bool alone : {false, true}) {
    for (const Case& c : cases) {
      const std::string comps = c.components;
      SCOPED_TRACE(std::to_string(int(c.depth)) + " " + comps + " " + c.premult + (alone ? " alone" : ""));
      // What the layer is to the program: RGB opaque, alpha alone black.
      shadowfx::RgbaImage asRead = layer;
      for (size_t k = 0; k < asRead.pixels.size(); k += 4) {
        if (comps == ofx::kOfxImageComponentRGB) asRead.pixels[k + 3] = 255;
        if (comps == ofx::kOfxImageComponentAlpha) asRead.pixels[k] = asRead.pixels[k + 1] = asRead.pixels[k + 2] = 0;
      }
      const std::string name = "as_read_" + std::to_string(&c - cases) + ".png";
      Write(name, asRead);
      Look l = look;
      l.alone = alone;
      OfxStatus status = ofx::kOfxStatFailed;
      std::unique_ptr<Instance> i = p->CreateInstance(ofx::kOfxImageEffectContextFilter, &status);
      ASSERT_EQ(status, ofx::kOfxStatOK);
      i->source = LayerOf(asRead);
      // Values past [0, 1] where the layer is opaque, which a float layer keeps.
      if (c.depth == Depth::Float && comps != ofx::kOfxImageComponentAlpha)
        for (size_t k = 0; k < i->source.rgba.size(); k += 4)
          if (i->source.rgba[k + 3] == 1.0f && k % 12 == 0) i->source.rgba[k] = 2.5f, i->source.rgba[k + 1] = -0.25f;
      i->sourceRod = {0, 0, double(layer.width), double(layer.height)};
      i->sourceFormat.depth = c.depth;
      i->sourceFormat.components = c.components;
      i->sourceFormat.premultiplication = c.premult;
      PropertySet prefs;
      ASSERT_EQ(i->ClipPreferences(&prefs), ofx::kOfxStatOK);
      EXPECT_EQ(prefs.String(std::string(ofx::kOfxImageClipPropComponentsOf) + "Output"), ofx::kOfxImageComponentRGBA);
      const bool straight = std::string(c.premult) == ofx::kOfxImageUnPreMultiplied;
      EXPECT_EQ(i->outputPremultiplication, straight ? ofx::kOfxImageUnPreMultiplied : ofx::kOfxImagePreMultiplied);
      l.Apply(*i);
      const shadowfx::RgbaImage ref = Reference(name, l.Args(), !alone);
      const OfxRectI rod = PixelsOf(i->sourceRod, kFull);
      const OfxRectI def = Definition(*i, kFull);
      ImageFormat format;
      format.depth = c.depth;
      format.negativeRowBytes = true;
      std::unique_ptr<Image> image;
      ASSERT_EQ(i->Render(0, kFull, def, def, format, &image), ofx::kOfxStatOK);
      int bad = 0;
      for (int y = def.y1; y < def.y2; ++y) {
        for (int x = def.x1; x < def.x2; ++x) {
          const uint8_t* r = RefAt(ref, rod, x, y);
          const int lx = x - rod.x1, ly = rod.y2 - 1 - y;
          const bool onLayer = lx >= 0 && ly >= 0 && lx < layer.width && ly < layer.height;
          const float* src = onLayer ? &i->source.rgba[(size_t(ly) * size_t(layer.width) + size_t(lx)) * 4] : nullptr;
          double want[4], got[4];
          for (int k = 0; k < 4; ++k) got[k] = image->Channel(x, y, k);
          const bool opaqueLayer = !alone && src != nullptr && src[3] == 1.0f;
          for (int k = 0; k < 4; ++k) {
            // Where the layer is opaque, its own values; elsewhere the program's bytes.
            want[k] = opaqueLayer ? (k == 3 ? 1.0 : double(src[k])) : r[k] / 255.0;
            if (k < 3 && !straight && !opaqueLayer) want[k] *= r[3] / 255.0;
          }
          if (opaqueLayer && c.depth != Depth::Float)
            for (int k = 0; k < 3; ++k) want[k] = std::clamp(want[k], 0.0, 1.0);
          // Exact where the shadow alone is drawn, or the layer is opaque or absent.
          const bool exact = alone || opaqueLayer || src == nullptr || src[3] == 0.0f;
          // Exact up to the depth's own step (a premultiplied byte is rounded once more).
          const double step = c.depth == Depth::Float ? 1e-6 : c.depth == Depth::Short ? 1.0 / 65535 : 0.51 / 255;
          const double tol = exact ? (straight || c.depth != Depth::Byte ? step : c.tolerance) : c.tolerance;
          for (int k = 0; k < 4; ++k)
            if (std::fabs(got[k] - want[k]) > tol && bad++ < 4)
              ADD_FAILURE() << x << "," << y << " channel " << k << ": " << got[k] << ", want " << want[k];
        }
      }
      EXPECT_EQ(bad, 0);
    }
  }
}

TEST_F(OfxRender, AbortEndsTheRenderWithNothingHeld) {
  const shadowfx::RgbaImage layer = Sample(400, 300);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  host->cpus = 4;
  std::unique_ptr<Instance> i = NewInstance(p, layer);
  Look look;
  look.blur = 40;
  look.distance = 30;
  look.Apply(*i);
  const OfxRectI def = Definition(*i, kFull);
  // The host asks to abort once the render is under way.
  host->abortWhen = [this] { return host->abortCalls.load() > 20; };
  std::unique_ptr<Image> image;
  EXPECT_EQ(i->Render(0, kFull, def, def, ImageFormat{}, &image), ofx::kOfxStatFailed);
  const int calls = host->abortCalls.load();
  EXPECT_GT(calls, 20);
  EXPECT_LT(calls, 200) << "the render went on after the abort";
  EXPECT_EQ(host->liveImages.load(), 0);
  EXPECT_TRUE(host->messages.empty()) << host->messages.front().text;
  // The next render, not aborted, is whole.
  host->abortWhen = nullptr;
  const shadowfx::RgbaImage ref = Reference("layer.png", look.Args());
  ASSERT_EQ(i->Render(0, kFull, def, def, ImageFormat{}, &image), ofx::kOfxStatOK);
  EXPECT_EQ(CompareBytes(*image, ref, PixelsOf(i->sourceRod, kFull), def), 0);
}

// A frame past the module's limit fails with one message naming it; the region of
// definition is then the source's.
TEST_F(OfxRender, AFramePastTheLimitFailsWithAMessage) {
  const shadowfx::RgbaImage layer = Strip(29800);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  std::unique_ptr<Instance> i = NewInstance(p, layer);
  Look look = Look::Rightwards(300);
  look.Apply(*i);
  OfxRectD out{};
  ASSERT_EQ(i->RegionOfDefinition(0, kFull, &out), ofx::kOfxStatOK);
  EXPECT_EQ(out.x2 - out.x1, layer.width);
  const OfxRectI window{0, 0, 64, 2};
  std::unique_ptr<Image> image;
  EXPECT_EQ(i->Render(0, kFull, window, window, ImageFormat{}, &image), ofx::kOfxStatFailed);
  ASSERT_EQ(host->messages.size(), 1u);
  EXPECT_EQ(host->messages[0].type, ofx::kOfxMessageError);
  EXPECT_NE(host->messages[0].text.find("30000"), std::string::npos) << host->messages[0].text;
  EXPECT_EQ(host->liveImages.load(), 0);
  // Within the limit it renders.
  look.distance = 50;
  look.Apply(*i);
  EXPECT_EQ(i->Render(0, kFull, window, window, ImageFormat{}, &image), ofx::kOfxStatOK);
}

}  // namespace
}  // namespace testofx
