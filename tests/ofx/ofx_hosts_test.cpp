// The plug-in in the kinds of host the reference allows, each acted by our test host: how
// the host threads (or does not), how it hands the source over, images it cannot fetch,
// infinite regions, messages, purged caches, and handles and arguments it gets wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include "tests/ofx/ofx_fixture.h"

namespace testofx {
namespace {

class OfxHosts : public OfxTest {
 protected:
  // A fresh host of the kind set up by make, with the plug-in loaded, described and ready.
  Plugin* StartIn(const std::function<void(Host&)>& make) {
    ExpectNoFaults(*host);
    host = std::make_unique<Host>();
    make(*host);
    return Start();
  }
  // Renders the definition in the window tiles as a host cuts it, and the whole; the
  // number of pixels unlike the reference.
  int RenderAll(Instance& i, const shadowfx::RgbaImage& ref, bool askRoi = true) {
    const OfxRectI rod = PixelsOf(i.sourceRod, kFull);
    const OfxRectI def = Definition(i);
    const int midX = (def.x1 + def.x2) / 2, midY = (def.y1 + def.y2) / 2;
    const OfxRectI windows[] = {def, {def.x1, def.y1, midX, midY}, {midX, def.y1, def.x2, midY},
                                {def.x1, midY, def.x2, def.y2}};
    int bad = 0;
    for (const OfxRectI& w : windows) {
      std::unique_ptr<Image> image;
      EXPECT_EQ(i.Render(0, kFull, w, w, ImageFormat{}, &image, false, askRoi), ofx::kOfxStatOK);
      bad += CompareBytes(*image, ref, rod, w);
    }
    return bad;
  }
  // An instance on layer with the look, its whole frame rendered; its definition in *def.
  std::unique_ptr<Instance> Rendered(Plugin* p, const shadowfx::RgbaImage& layer, OfxRectI* def) {
    std::unique_ptr<Instance> i = NewInstance(p, layer);
    look_.Apply(*i);
    *def = Definition(*i);
    std::unique_ptr<Image> image;
    EXPECT_EQ(i->Render(0, kFull, *def, *def, ImageFormat{}, &image), ofx::kOfxStatOK);
    return i;
  }
  static constexpr OfxPointD kFull{1, 1};
  Look look_ = [] {
    Look l;
    l.angle = 160;
    l.distance = 13.6;
    l.blur = 11;
    l.intensity = 70;
    return l;
  }();
};

// The same bytes, whatever the host does with threads and with the source it hands over.
TEST_F(OfxHosts, EveryKindOfHostGetsTheSameBytes) {
  const shadowfx::RgbaImage layer = Sample(140, 90);
  const shadowfx::RgbaImage ref = Reference("layer.png", look_.Args());
  struct Case {
    const char* name;
    std::function<void(Host&)> make;
    bool wholeSource = false, askRoi = true;
    std::function<void(Instance&)> before = nullptr;  // what the host does before it renders
  };
  // A viewer's host: it tells of each change as the user makes it, and renders interactively.
  const auto edited = [](Instance& i) {
    i.interactive = true;
    PropertySet change;
    change.SetString(ofx::kOfxPropChangeReason, {"OfxChangeUserEdited"});
    EXPECT_EQ(i.Action(ofx::kOfxActionBeginInstanceChanged, &change), ofx::kOfxStatReplyDefault);
    change.SetString(ofx::kOfxPropType, {"OfxTypeParameter"});
    change.SetString(ofx::kOfxPropName, {"distance"});
    change.SetDouble(ofx::kOfxPropTime, {0});
    change.SetDouble(ofx::kOfxImageEffectPropRenderScale, {1, 1});
    EXPECT_EQ(i.Action(ofx::kOfxActionInstanceChanged, &change), ofx::kOfxStatReplyDefault);
    EXPECT_EQ(i.Action(ofx::kOfxActionEndInstanceChanged, &change), ofx::kOfxStatReplyDefault);
    EXPECT_EQ(i.Action(ofx::kOfxActionSyncPrivateData), ofx::kOfxStatReplyDefault);
  };
  const Case cases[] = {
      {"threads of its own", [](Host& h) { h.cpus = 4; }},
      {"one CPU", [](Host& h) { h.cpus = 1; }},
      {"no multithread suite", [](Host& h) { h.withheldSuites = {ofx::kOfxMultiThreadSuite}; }},
      {"multiThread refused", [](Host& h) { h.threading = Host::Threading::Unsupported; }},
      {"multiThread in turn on the calling thread", [](Host& h) { h.threading = Host::Threading::InTurn; }},
      {"multiThread failing after its first", [](Host& h) { h.threading = Host::Threading::FailAfterFirst; }},
      {"message suite 2", [](Host& h) { h.messageSuiteVersion = 2; }},
      {"no message suite", [](Host& h) { h.withheldSuites = {ofx::kOfxMessageSuite}; }},
      {"the whole source, larger than asked", [](Host&) {}, true},
      {"no region of interest asked", [](Host&) {}, true, false},
      {"a viewer's, told of every change", [](Host&) {}, false, true, edited},
      {"one field of interlaced frames", [](Host&) {}, false, true, [](Instance& i) { i.field = ofx::kOfxImageFieldLower; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plugin* p = StartIn(c.make);
    ASSERT_NE(p, nullptr);
    std::unique_ptr<Instance> i = NewInstance(p, layer, -30, 12);
    i->wholeSource = c.wholeSource;
    look_.Apply(*i);
    if (c.before) c.before(*i);
    EXPECT_EQ(RenderAll(*i, ref, c.askRoi), 0);
    EXPECT_EQ(host->liveImages.load(), 0);
    EXPECT_TRUE(host->messages.empty());
    i.reset();
    EXPECT_EQ(p->Unload(), ofx::kOfxStatOK);
  }
}

// What a host answers when it cannot hand an image over: an image that does not exist is
// transparent black, as the reference says; a host out of memory ends the render.
TEST_F(OfxHosts, ImagesTheHostCouldNotFetch) {
  const shadowfx::RgbaImage layer = Sample(50, 40);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  struct Case {
    const char* name;
    OfxStatus source, output;
    bool connected;
    OfxStatus want;
  };
  const Case cases[] = {
      {"no source image there", ofx::kOfxStatFailed, ofx::kOfxStatOK, true, ofx::kOfxStatOK},
      {"the source unconnected", ofx::kOfxStatOK, ofx::kOfxStatOK, false, ofx::kOfxStatOK},
      {"no memory for the source", ofx::kOfxStatErrMemory, ofx::kOfxStatOK, true, ofx::kOfxStatErrMemory},
      {"no output image", ofx::kOfxStatOK, ofx::kOfxStatFailed, true, ofx::kOfxStatFailed},
      {"no memory for the output", ofx::kOfxStatOK, ofx::kOfxStatErrMemory, true, ofx::kOfxStatErrMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Instance> i = NewInstance(p, layer);
    look_.Apply(*i);
    const OfxRectI def = Definition(*i);
    i->sourceConnected = c.connected;
    PropertySet prefs;
    ASSERT_EQ(i->ClipPreferences(&prefs), ofx::kOfxStatOK);
    host->sourceFetch = c.source;
    host->outputFetch = c.output;
    std::unique_ptr<Image> image;
    EXPECT_EQ(i->Render(0, kFull, def, def, ImageFormat{}, &image), c.want);
    EXPECT_EQ(host->liveImages.load(), 0);
    if (c.want == ofx::kOfxStatOK) {
      int bad = 0;
      for (int y = def.y1; y < def.y2; ++y)
        for (int x = def.x1; x < def.x2; ++x)
          for (int k = 0; k < 4; ++k) bad += image->At(x, y)[k] != 0;
      EXPECT_EQ(bad, 0) << "not all transparent black";
    }
    host->sourceFetch = host->outputFetch = ofx::kOfxStatOK;
  }
}

// A source that fills the whole plane (a generator's infinite region) is the project's
// frame; a finite one too large for the module is refused with its message, never crashes.
TEST_F(OfxHosts, AnInfiniteSourceIsTheProjectsFrame) {
  const shadowfx::RgbaImage layer = Sample(61, 43);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  std::unique_ptr<Instance> i = NewInstance(p, layer);
  i->effect.props.SetDouble(ofx::kOfxImageEffectPropProjectExtent, {61, 43});
  i->effect.props.SetDouble(ofx::kOfxImageEffectPropProjectSize, {61, 43});
  i->sourceRod = {ofx::kOfxFlagInfiniteMin, ofx::kOfxFlagInfiniteMin, ofx::kOfxFlagInfiniteMax,
                  ofx::kOfxFlagInfiniteMax};
  look_.Apply(*i);
  const shadowfx::RgbaImage ref = Reference("layer.png", look_.Args());
  OfxRectD rod{};
  ASSERT_EQ(i->RegionOfDefinition(0, kFull, &rod), ofx::kOfxStatOK);
  const OfxRectI def = PixelsOf(rod, kFull);
  EXPECT_LT(def.x2 - def.x1, 61 + 80);
  std::unique_ptr<Image> image;
  ASSERT_EQ(i->Render(0, kFull, def, def, ImageFormat{}, &image), ofx::kOfxStatOK);
  EXPECT_EQ(CompareBytes(*image, ref, {0, 0, 61, 43}, def), 0);

  for (const double edge : {3e8, 2e9}) {
    SCOPED_TRACE(edge);
    host->messages.clear();
    i->sourceRod = {-edge, -edge, edge, edge};
    ASSERT_EQ(i->RegionOfDefinition(0, kFull, &rod), ofx::kOfxStatOK);
    const OfxRectI window{0, 0, 8, 8};
    EXPECT_EQ(i->Render(0, kFull, window, window, ImageFormat{}, &image), ofx::kOfxStatFailed);
    ASSERT_EQ(host->messages.size(), 1u);
    EXPECT_NE(host->messages[0].text.find("30000"), std::string::npos) << host->messages[0].text;
    EXPECT_EQ(host->liveImages.load(), 0);
  }
}

// A host that renders a frame in many tiles hears of a frame the module cannot make once,
// in its own way: a message, or with the message suite 2 a persistent one, cleared when the
// instance renders again.
TEST_F(OfxHosts, AFailureIsToldOnce) {
  const shadowfx::RgbaImage layer = Strip(29900);
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    Plugin* p = StartIn([version](Host& h) { h.messageSuiteVersion = version; });
    ASSERT_NE(p, nullptr);
    std::unique_ptr<Instance> i = NewInstance(p, layer);
    Look look = Look::Rightwards(300);
    look.Apply(*i);
    std::unique_ptr<Image> image;
    for (int x = 0; x < 64; x += 16) {
      const OfxRectI tile{x, 0, x + 16, 2};
      EXPECT_EQ(i->Render(0, kFull, tile, tile, ImageFormat{}, &image), ofx::kOfxStatFailed);
    }
    if (version == 1) {
      ASSERT_EQ(host->messages.size(), 1u);
      EXPECT_NE(host->messages[0].text.find("30000"), std::string::npos);
    } else {
      EXPECT_TRUE(host->messages.empty());
      ASSERT_EQ(host->persistentMessages.count(&i->effect), 1u);
      EXPECT_EQ(host->persistentMessages[&i->effect].type, ofx::kOfxMessageError);
      EXPECT_NE(host->persistentMessages[&i->effect].text.find("30000"), std::string::npos);
    }
    // Rendered again within the limit, and past it once more: told again.
    look.distance = 20;
    look.Apply(*i);
    const OfxRectI tile{0, 0, 16, 2};
    EXPECT_EQ(i->Render(0, kFull, tile, tile, ImageFormat{}, &image), ofx::kOfxStatOK);
    EXPECT_EQ(host->persistentMessages.count(&i->effect), 0u);
    look.distance = 300;
    look.Apply(*i);
    EXPECT_EQ(i->Render(0, kFull, tile, tile, ImageFormat{}, &image), ofx::kOfxStatFailed);
    EXPECT_EQ(host->messages.size() + host->persistentMessages.size(), version == 1 ? 2u : 1u);
    i.reset();
    p->Unload();
  }
}

#if defined(__linux__)
long ResidentKb() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The memory a render kept for the next is given back when the host purges caches.
TEST_F(OfxHosts, PurgingCachesGivesBackTheRendersMemory) {
  const shadowfx::RgbaImage layer = Sample(1200, 900);
  host->cpus = 1;
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  OfxRectI def{};
  std::unique_ptr<Instance> i = Rendered(p, layer, &def);
  const long before = ResidentKb();
  EXPECT_EQ(i->Action(ofx::kOfxActionPurgeCaches), ofx::kOfxStatOK);
  // The layer's and the frame's worlds, some 4 MB each.
  EXPECT_GT(before - ResidentKb(), 6000);
  // And the next render is whole.
  const shadowfx::RgbaImage ref = Reference("layer.png", look_.Args());
  std::unique_ptr<Image> image;
  const OfxRectI part{def.x1 + 100, def.y1 + 50, def.x1 + 300, def.y1 + 120};
  ASSERT_EQ(i->Render(0, kFull, part, part, ImageFormat{}, &image), ofx::kOfxStatOK);
  EXPECT_EQ(CompareBytes(*image, ref, PixelsOf(i->sourceRod, kFull), part), 0);
}

// A host that has rendered on its own threads, unloaded the plug-in (or not) and closed its
// binary finds nothing of it left: no memory or destructor of the plug-in's stays on the
// host's threads, which outlive it (else the binary stays mapped, and the destructor runs at
// the thread's end into a binary no longer there).
TEST_F(OfxHosts, AClosedPluginLeavesNothingBehind) {
  const shadowfx::RgbaImage layer = Sample(1200, 900);
  const std::string binary = (plugins / "shadowfx.ofx.bundle" / "Contents" / "Linux-x86-64" / "shadowfx.ofx").string();
  const std::string module = (plugins / "shadowfx.ofx.bundle" / "Contents" / "Linux-x86-64" / "LMX_Drop_Shadow.so").string();
  for (const bool unload : {true, false}) {
    SCOPED_TRACE(unload ? "unloaded" : "closed without unload");
    Plugin* p = StartIn([](Host& h) { h.cpus = 1; });
    ASSERT_NE(p, nullptr);
    OfxRectI def{};
    Rendered(p, layer, &def);
    if (unload) {
      EXPECT_EQ(p->Unload(), ofx::kOfxStatOK);
    }
    ExpectNoFaults(*host);
    host = std::make_unique<Host>();  // the old one closes the binaries it opened
    for (const std::string& file : {binary, module}) {
      void* still = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
      EXPECT_EQ(still, nullptr) << file << " is still loaded";
      if (still != nullptr) dlclose(still);
    }
  }
}
#endif

// Handles, arguments and images a host gets wrong are refused with a status, never a crash.
TEST_F(OfxHosts, WhatAHostGetsWrongIsRefused) {
  const shadowfx::RgbaImage layer = Sample(30, 20);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  std::unique_ptr<Instance> i = NewInstance(p, layer);
  look_.Apply(*i);
  // No instance: the actions on one say so.
  for (const char* action : {ofx::kOfxImageEffectActionRender, ofx::kOfxImageEffectActionGetRegionOfDefinition,
                             ofx::kOfxImageEffectActionGetRegionsOfInterest, ofx::kOfxImageEffectActionIsIdentity,
                             ofx::kOfxImageEffectActionGetClipPreferences}) {
    SCOPED_TRACE(action);
    PropertySet in, out;
    EXPECT_EQ(p->Call(action, nullptr, &in, &out), ofx::kOfxStatErrBadHandle);
  }
  for (const char* action : {ofx::kOfxActionInstanceChanged, ofx::kOfxActionPurgeCaches,
                             ofx::kOfxActionSyncPrivateData, ofx::kOfxImageEffectActionBeginSequenceRender,
                             ofx::kOfxActionDestroyInstance})
    p->Call(action, nullptr, nullptr, nullptr);
  // No arguments where the render needs them.
  EXPECT_EQ(i->Action(ofx::kOfxImageEffectActionRender), ofx::kOfxStatFailed);
  EXPECT_EQ(host->liveImages.load(), 0);
  // An empty window writes nothing.
  std::unique_ptr<Image> image;
  EXPECT_EQ(i->Render(0, kFull, {5, 5, 5, 9}, {0, 0, 10, 10}, ImageFormat{}, &image), ofx::kOfxStatOK);
  for (const uint8_t b : image->bytes) ASSERT_EQ(b, kPoison);
  // Rows a few bytes longer than whole pixels, in each depth; in bytes, the reference's.
  const shadowfx::RgbaImage ref = Reference("layer.png", look_.Args());
  const OfxRectI def = Definition(*i);
  for (const Depth d : {Depth::Byte, Depth::Short, Depth::Float}) {
    ImageFormat odd;
    odd.depth = d;
    odd.rowPadding = 3;
    i->sourceFormat = odd;
    ASSERT_EQ(i->Render(0, kFull, def, def, odd, &image), ofx::kOfxStatOK);
    if (d == Depth::Byte) {
      EXPECT_EQ(CompareBytes(*image, ref, PixelsOf(i->sourceRod, kFull), def), 0);
    }
  }
  EXPECT_TRUE(host->messages.empty());
}

}  // namespace
}  // namespace testofx
