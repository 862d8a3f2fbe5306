// The plug-in's protocol in our OpenFX host: load, describe, parameters against the
// program's controls, clip preferences, regions and identity, and what it says when the
// host or the module falls short.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/ofx/ofx_fixture.h"

namespace testofx {
namespace {

class OfxProtocol : public OfxTest {};

constexpr OfxPointD kFull{1, 1};

TEST_F(OfxProtocol, DescribesOneFilterWithTheProgramsControls) {
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->record->pluginIdentifier, "org.shadowfx.DropShadow");
  EXPECT_EQ(p->record->pluginVersionMajor, 1u);
  const PropertySet& d = p->descriptor.props;
  EXPECT_EQ(d.String(ofx::kOfxPropLabel), "Drop Shadow");
  EXPECT_EQ(d.String(ofx::kOfxImageEffectPluginPropGrouping), "Stylize");
  EXPECT_EQ(d.props.at(ofx::kOfxPropVersion).ints, (std::vector<int>{1, 0}));
  EXPECT_EQ(d.String(ofx::kOfxPropVersionLabel), "1.0");
  EXPECT_EQ(d.Strings(ofx::kOfxImageEffectPropSupportedContexts),
            (std::vector<std::string>{ofx::kOfxImageEffectContextFilter, ofx::kOfxImageEffectContextGeneral}));
  EXPECT_EQ(d.Strings(ofx::kOfxImageEffectPropSupportedPixelDepths),
            (std::vector<std::string>{ofx::kOfxBitDepthByte, ofx::kOfxBitDepthShort, ofx::kOfxBitDepthFloat}));
  EXPECT_EQ(d.String(ofx::kOfxImageEffectPluginRenderThreadSafety), ofx::kOfxImageEffectRenderFullySafe);
  EXPECT_EQ(d.Int(ofx::kOfxImageEffectPropSupportsTiles), 1);
  EXPECT_EQ(d.Int(ofx::kOfxImageEffectPropSupportsMultiResolution), 1);
  // The icon named after the identifier.
  EXPECT_TRUE(std::filesystem::is_regular_file(plugins / "shadowfx.ofx.bundle" / "Contents" / "Resources" /
                                               "org.shadowfx.DropShadow.png"));

  for (const char* context : {ofx::kOfxImageEffectContextFilter, ofx::kOfxImageEffectContextGeneral}) {
    SCOPED_TRACE(context);
    Effect* e = nullptr;
    ASSERT_EQ(p->DescribeInContext(context, &e), ofx::kOfxStatOK);
    EXPECT_EQ(e->clipOrder, (std::vector<std::string>{"Source", "Output"}));
    EXPECT_EQ(e->clips.at("Source")->props.Strings(ofx::kOfxImageEffectPropSupportedComponents),
              (std::vector<std::string>{ofx::kOfxImageComponentRGBA, ofx::kOfxImageComponentRGB,
                                        ofx::kOfxImageComponentAlpha}));
    EXPECT_EQ(e->clips.at("Output")->props.Strings(ofx::kOfxImageEffectPropSupportedComponents),
              (std::vector<std::string>{ofx::kOfxImageComponentRGBA}));
    // The program's controls, by the same keys, names, defaults and ranges.
    const testcli::Outcome info = Shadowfx({"info", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json controls = nlohmann::json::parse(info.out)["controls"];
    ASSERT_EQ(e->paramOrder.size(), controls.size() + 2);
    for (size_t k = 0; k < controls.size(); ++k) {
      const nlohmann::json& c = controls[k];
      const std::string key = c["key"];
      SCOPED_TRACE(key);
      ASSERT_EQ(e->paramOrder[k], key);
      const ParamDesc& param = *e->params.at(key);
      EXPECT_EQ(param.props.String(ofx::kOfxPropLabel), c["name"].get<std::string>());
      EXPECT_EQ(param.props.Int(ofx::kOfxParamPropAnimates), 1);
      if (c["type"] == "color") {
        EXPECT_EQ(param.type, ofx::kOfxParamTypeRGB);
        const std::string hex = c["default"];
        const std::vector<double> rgb = param.props.Doubles(ofx::kOfxParamPropDefault);
        ASSERT_EQ(rgb.size(), 3u);
        for (int ch = 0; ch < 3; ++ch)
          EXPECT_EQ(std::lround(rgb[size_t(ch)] * 255), std::stol(hex.substr(size_t(ch) * 2, 2), nullptr, 16));
        continue;
      }
      EXPECT_EQ(param.type, ofx::kOfxParamTypeDouble);
      EXPECT_EQ(param.props.String(ofx::kOfxParamPropDoubleType),
                c["type"] == "angle" ? ofx::kOfxParamDoubleTypeAngle : ofx::kOfxParamDoubleTypePlain);
      EXPECT_EQ(param.props.Double(ofx::kOfxParamPropDefault), c["default"].get<double>());
      EXPECT_EQ(param.props.Double(ofx::kOfxParamPropMin), c["validMin"].get<double>());
      EXPECT_EQ(param.props.Double(ofx::kOfxParamPropMax), c["validMax"].get<double>());
    }
    EXPECT_EQ(e->paramOrder[5], "highQuality");
    EXPECT_EQ(e->params.at("highQuality")->type, ofx::kOfxParamTypeBoolean);
    EXPECT_EQ(e->params.at("highQuality")->props.Int(ofx::kOfxParamPropDefault), 1);
    EXPECT_EQ(e->paramOrder[6], "shadowAlone");
    EXPECT_EQ(e->params.at("shadowAlone")->props.Int(ofx::kOfxParamPropDefault), 0);
  }
  // A host may describe it again, as it does when it rescans its plug-ins.
  EXPECT_EQ(p->Describe(), ofx::kOfxStatOK);
  Effect* again = nullptr;
  ASSERT_EQ(p->DescribeInContext(ofx::kOfxImageEffectContextFilter, &again), ofx::kOfxStatOK);
  EXPECT_EQ(again->paramOrder.size(), 7u);
  EXPECT_EQ(p->Unload(), ofx::kOfxStatOK);
}

// The suites the plug-in cannot do without (it renders without the multithread suite and
// writes to stderr without the message suite).
TEST_F(OfxProtocol, AHostWithoutASuiteIsRefusedWithAMessage) {
  for (const char* suite : {ofx::kOfxPropertySuite, ofx::kOfxImageEffectSuite, ofx::kOfxParameterSuite}) {
    SCOPED_TRACE(suite);
    host = std::make_unique<Host>();
    host->withheldSuites = {suite};
    std::string error;
    ASSERT_TRUE(host->LoadBundles(plugins.string(), &error)) << error;
    ASSERT_EQ(host->plugins.size(), 1u);
    EXPECT_EQ(host->plugins[0]->Load(), ofx::kOfxStatErrMissingHostFeature);
    ASSERT_EQ(host->messages.size(), 1u);
    EXPECT_NE(host->messages[0].text.find(suite), std::string::npos) << host->messages[0].text;
  }
}

// A bundle whose module file is missing or broken is named once at load and refused; the
// host goes on with the other bundles.
TEST_F(OfxProtocol, AMissingOrBrokenModuleIsNamedOnceAtLoad) {
  std::filesystem::remove_all(plugins);
  PlaceBundle(plugins / "a" / "shadowfx.ofx.bundle", false);
  PlaceBundle(plugins / "b" / "shadowfx.ofx.bundle");
  std::string error;
  ASSERT_TRUE(host->LoadBundles(plugins.string(), &error)) << error;
  ASSERT_EQ(host->plugins.size(), 2u);
  EXPECT_EQ(host->plugins[0]->Load(), ofx::kOfxStatFailed);
  ASSERT_EQ(host->messages.size(), 1u);
  EXPECT_NE(host->messages[0].text.find("LMX_Drop_Shadow.so: not found beside the plug-in"), std::string::npos)
      << host->messages[0].text;
  EXPECT_EQ(host->plugins[1]->Load(), ofx::kOfxStatOK);
  EXPECT_EQ(host->messages.size(), 1u);

  // A file that is no module.
  Host other;
  std::filesystem::remove_all(plugins);
  PlaceBundle(plugins / "shadowfx.ofx.bundle");
  const auto module = plugins / "shadowfx.ofx.bundle" / "Contents" / "Linux-x86-64" / "LMX_Drop_Shadow.so";
  std::filesystem::remove(module);
  std::ofstream(module) << "not a module";
  ASSERT_TRUE(other.LoadBundles(plugins.string(), &error)) << error;
  ASSERT_EQ(other.plugins.size(), 1u);
  EXPECT_EQ(other.plugins[0]->Load(), ofx::kOfxStatFailed);
  ASSERT_EQ(other.messages.size(), 1u);
  EXPECT_NE(other.messages[0].text.find("LMX_Drop_Shadow.so"), std::string::npos) << other.messages[0].text;
}

TEST_F(OfxProtocol, RegionsAndIdentity) {
  const shadowfx::RgbaImage layer = Sample(40, 30);
  Plugin* p = Start();
  ASSERT_NE(p, nullptr);
  std::unique_ptr<Instance> i = NewInstance(p, layer, -5, 7);
  Look look;
  look.distance = 0;
  look.blur = 0;
  look.Apply(*i);
  // No shadow beyond the layer: the source's own region, and identity only where the layer
  // is opaque and hides it.
  OfxRectD rod{};
  ASSERT_EQ(i->RegionOfDefinition(0, kFull, &rod), ofx::kOfxStatOK);
  EXPECT_EQ(rod.x1, -5);
  EXPECT_EQ(rod.y1, 7);
  EXPECT_EQ(rod.x2, 35);
  EXPECT_EQ(rod.y2, 37);
  std::string clip;
  const OfxRectI window{0, 10, 20, 20};
  EXPECT_EQ(i->IsIdentity(0, kFull, window, &clip), ofx::kOfxStatReplyDefault);
  i->sourceFormat.components = ofx::kOfxImageComponentRGB;
  i->sourceFormat.premultiplication = ofx::kOfxImageOpaque;
  PropertySet prefs;
  ASSERT_EQ(i->ClipPreferences(&prefs), ofx::kOfxStatOK);
  EXPECT_EQ(prefs.String(ofx::kOfxImageEffectPropPreMultiplication), ofx::kOfxImagePreMultiplied);
  EXPECT_EQ(i->IsIdentity(0, kFull, window, &clip), ofx::kOfxStatOK);
  EXPECT_EQ(clip, "Source");
  // The shadow alone, or one that falls beside the layer, is no identity.
  look.alone = true;
  look.Apply(*i);
  EXPECT_EQ(i->IsIdentity(0, kFull, window, &clip), ofx::kOfxStatReplyDefault);
  look.alone = false;
  look.distance = 3;
  look.Apply(*i);
  EXPECT_EQ(i->IsIdentity(0, kFull, window, &clip), ofx::kOfxStatReplyDefault);
  // The region grows by the shadow: down and to the right at 135 degrees.
  look.angle = 135;
  look.distance = 10;
  look.blur = 4;
  look.Apply(*i);
  ASSERT_EQ(i->RegionOfDefinition(0, kFull, &rod), ofx::kOfxStatOK);
  EXPECT_EQ(rod.x1, -5);
  EXPECT_EQ(rod.y2, 37);
  EXPECT_GT(rod.x2, 35 + 7);
  EXPECT_LT(rod.y1, 7 - 7);
  // An unconnected source leaves the regions to the host.
  i->sourceConnected = false;
  ASSERT_EQ(i->ClipPreferences(&prefs), ofx::kOfxStatOK);
  EXPECT_EQ(i->RegionOfDefinition(0, kFull, &rod), ofx::kOfxStatReplyDefault);
}

}  // namespace
}  // namespace testofx
