// The filter loaded in the test's process as a host loads it: what it declares, how it
// takes values, and several instances rendering at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "effect/controls.h"
#include "effect/effect_setup.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "tests/frei0r/plugin_library.h"

namespace {

using testfrei0r::Filter;

enum { kColor, kAngle, kDistance, kBlur, kIntensity, kHighQuality, kShadowAlone, kCount };

// The module's own declarations, read through hostsim.
struct Declared {
  std::unique_ptr<hostsim::Module> module;
  hostsim::Host host;
  std::unique_ptr<hostsim::Session> session;
  bool Start() {
    std::string error;
    module = hostsim::Module::Load(SHADOWFX_MODULE_PATH, &error);
    if (!module) return false;
    session = std::make_unique<hostsim::Session>(host, *module);
    return session->GlobalSetup() == 0 && session->ParamsSetup() == 0 && host.params.size() == 5;
  }
};

class Frei0rFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    testfrei0r::PlaceFilter(folder.path() / "with");
    std::string error;
    ASSERT_TRUE(filter.Load((folder.path() / "with" / "shadowfx.so").string(), &error)) << error;
    ASSERT_EQ(filter.init(), 1);
  }
  void TearDown() override {
    if (filter.deinit != nullptr) filter.deinit();
  }

  testfrei0r::TempFolder folder{"frei0r_instances"};
  Filter filter;
};

// A frame of random colours and alpha, with opaque and empty runs so that the shadow has
// edges to soften.
std::vector<uint32_t> RandomFrame(int w, int h, std::mt19937& rng) {
  std::vector<uint32_t> frame(size_t(w) * size_t(h));
  std::uniform_int_distribution<int> byte(0, 255), run(0, 3);
  for (uint32_t& p : frame) {
    const int kind = run(rng);
    const uint8_t alpha = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(byte(rng));
    const uint8_t rgba[4] = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), alpha};
    std::memcpy(&p, rgba, 4);
  }
  return frame;
}

TEST_F(Frei0rFilter, DeclaresAnRgbaFilterWithTheControlsQualityAndOutput) {
  f0r_plugin_info_t info{};
  filter.pluginInfo(&info);
  EXPECT_STREQ(info.name, "shadowfx");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  ASSERT_EQ(info.num_params, kCount);

  Declared declared;
  ASSERT_TRUE(declared.Start());
  const std::vector<ParamDef>& defs = declared.host.params;
  struct Want {
    std::string name;
    int type;
    std::string range;  // how the explanation must map [0, 1]
  };
  auto range = [&](int control, const char* unit) {
    const SliderParam& s = defs[size_t(control)].u.slider;
    return "0 to 1 is " + shadowfx::FormatFixed(s.validMin) + " to " + shadowfx::FormatFixed(s.validMax) + " " + unit;
  };
  const Want want[kCount] = {
      {shadowfx::ControlName(defs[0]), F0R_PARAM_COLOR, ""},
      {shadowfx::ControlName(defs[1]), F0R_PARAM_DOUBLE, "0 to 1 is 0 to 360 degrees"},
      {shadowfx::ControlName(defs[2]), F0R_PARAM_DOUBLE, range(2, "pixels")},
      {shadowfx::ControlName(defs[3]), F0R_PARAM_DOUBLE, range(3, "pixels")},
      {shadowfx::ControlName(defs[4]), F0R_PARAM_DOUBLE, range(4, "percent")},
      {"High quality", F0R_PARAM_BOOL, ""},
      {"Shadow alone", F0R_PARAM_BOOL, ""},
  };
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    f0r_param_info_t p{};
    filter.paramInfo(&p, i);
    ASSERT_NE(p.name, nullptr);
    EXPECT_EQ(p.name, want[i].name);
    EXPECT_EQ(p.type, want[i].type);
    ASSERT_NE(p.explanation, nullptr);
    EXPECT_NE(std::string(p.explanation).find(want[i].range), std::string::npos) << p.explanation;
  }
  // A host asking past either end of the list gets nothing written, not a row from beyond it.
  for (const int index : {-1, int(kCount), kCount + 1}) {
    SCOPED_TRACE(index);
    static const char kUnset[] = "unset";
    f0r_param_info_t p{kUnset, -5, kUnset};
    filter.paramInfo(&p, index);
    EXPECT_EQ(p.name, kUnset);
    EXPECT_EQ(p.type, -5);
    EXPECT_EQ(p.explanation, kUnset);
  }
}

TEST_F(Frei0rFilter, StartsWithTheModulesDefaults) {
  Declared declared;
  ASSERT_TRUE(declared.Start());
  const std::vector<ParamDef>& defs = declared.host.params;
  f0r_instance_t in = filter.construct(64, 48);
  ASSERT_NE(in, nullptr);
  f0r_param_color_t color{-1, -1, -1};
  filter.getParam(in, &color, kColor);
  EXPECT_EQ(color.r * 255, defs[0].u.color.deflt.red);
  EXPECT_EQ(color.g * 255, defs[0].u.color.deflt.green);
  EXPECT_EQ(color.b * 255, defs[0].u.color.deflt.blue);
  EXPECT_NEAR(filter.GetDouble(in, kAngle) * 360, defs[1].u.angle.deflt / 65536.0, 1e-9);
  for (int i : {kDistance, kBlur, kIntensity}) {
    const SliderParam& s = defs[size_t(i)].u.slider;
    EXPECT_NEAR(filter.GetDouble(in, i) * (s.validMax - s.validMin) / 65536.0 + s.validMin / 65536.0,
                s.deflt / 65536.0, 1e-9)
        << i;
  }
  EXPECT_EQ(filter.GetDouble(in, kHighQuality), 1);
  EXPECT_EQ(filter.GetDouble(in, kShadowAlone), 0);
  filter.destruct(in);
}

TEST_F(Frei0rFilter, ClampsValuesOutsideTheUnitInterval) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int index;
    double set, want;
  };
  const Case cases[] = {{kAngle, -0.25, 0},   {kDistance, 1.5, 1}, {kBlur, inf, 1},       {kIntensity, -inf, 0},
                        {kDistance, nan, 0},  {kBlur, 0.3, 0.3},   {kHighQuality, -2, 0}, {kShadowAlone, 9, 1}};
  f0r_instance_t in = filter.construct(32, 32);
  ASSERT_NE(in, nullptr);
  for (const Case& c : cases) {
    filter.SetDouble(in, c.index, c.set);
    EXPECT_EQ(filter.GetDouble(in, c.index), c.want) << c.index << " set to " << c.set;
  }
  f0r_param_color_t color{-0.5f, 2.0f, 0.25f};
  filter.setParam(in, &color, kColor);
  filter.getParam(in, &color, kColor);
  EXPECT_EQ(color.r, 0.0f);
  EXPECT_EQ(color.g, 1.0f);
  EXPECT_EQ(color.b, 0.25f);
  // An unknown index and a null value change nothing and do not crash.
  double v = 0.5;
  filter.setParam(in, &v, kCount);
  filter.setParam(in, nullptr, kDistance);
  filter.getParam(in, nullptr, kDistance);
  filter.paramInfo(nullptr, 0);
  f0r_param_info_t none{"unset", -1, nullptr};
  filter.paramInfo(&none, -1);
  EXPECT_STREQ(none.name, "unset");

  // A clamped value renders as its end of the range does.
  std::mt19937 rng(3);
  const std::vector<uint32_t> frame = RandomFrame(32, 32, rng);
  std::vector<uint32_t> over(frame.size()), atEnd(frame.size());
  filter.SetDouble(in, kDistance, 7);
  filter.update(in, 0, frame.data(), over.data());
  filter.SetDouble(in, kDistance, 1);
  filter.update(in, 0, frame.data(), atEnd.data());
  EXPECT_EQ(over, atEnd);
  filter.destruct(in);
}

// stderr while fn runs.
template <typename Fn>
std::string Said(Fn fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(Frei0rFilter, AValueOutsideTheUnitIntervalIsSaidOnceWithWhatIsTaken) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int index;
    double value;
    std::string line;
  };
  const std::string w = "shadowfx: warning: ";
  const Case cases[] = {
      {kAngle, 135, w + "Angle 135 is outside frei0r's 0 to 1 and is taken as 1 (360 degrees); 135 degrees would be 0.375"},
      {kDistance, -0.5, w + "Distance -0.5 is outside frei0r's 0 to 1 and is taken as 0 (0 pixels)"},
      {kBlur, nan, w + "Blur is not a number and is taken as 0 (0 pixels)"},
      {kIntensity, 1e9, w + "Intensity 1e+09 is outside frei0r's 0 to 1 and is taken as 1 (600 percent)"},
      {kHighQuality, 2, w + "High quality 2 is outside frei0r's 0 to 1 and is taken as 1 (on)"},
      {kShadowAlone, -1, w + "Shadow alone -1 is outside frei0r's 0 to 1 and is taken as 0 (off)"},
  };
  std::mt19937 rng(4);
  const std::vector<uint32_t> frame = RandomFrame(24, 16, rng);
  std::vector<uint32_t> out(frame.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    f0r_instance_t in = filter.construct(24, 16);
    ASSERT_NE(in, nullptr);
    // A host sets every value before every frame; a second instance with the same value is
    // the same slip.
    EXPECT_EQ(Said([&] {
                for (int k = 0; k < 3; ++k) {
                  filter.SetDouble(in, c.index, c.value);
                  filter.SetDouble(in, c.index, 0.5);
                  filter.update(in, k, frame.data(), out.data());
                }
              }),
              c.line + "\n");
    f0r_instance_t again = filter.construct(24, 16);
    EXPECT_EQ(Said([&] { filter.SetDouble(again, c.index, c.value); }), "");
    filter.destruct(again);
    filter.destruct(in);
  }
  f0r_instance_t in = filter.construct(24, 16);
  f0r_param_color_t color{0.25f, 1.5f, 0};
  EXPECT_EQ(Said([&] { filter.setParam(in, &color, kColor); }),
            w + "Color's green 1.5 is outside frei0r's 0 to 1 and is taken as 1 (255)\n");
  // Within [0, 1], ends included, nothing is said.
  EXPECT_EQ(Said([&] {
              for (int i = kAngle; i < kCount; ++i)
                for (const double v : {0.0, 1.0, 0.3}) filter.SetDouble(in, i, v);
              f0r_param_color_t inRange{0, 1, 0.5f};
              filter.setParam(in, &inRange, kColor);
            }),
            "");
  filter.destruct(in);
}

// The module's frame stops at its largest side: where that leaves part of a video frame
// out, it is said once, and where the frame lies inside it, nothing is lost and nothing said.
// What is lost is seen against the same edge of a frame small enough to hold its shadow.
TEST_F(Frei0rFilter, AShadowTheLargestFrameCutsIsSaidOnce) {
  constexpr int kWide = 29990, kSmall = 1000, kHeight = 4, kEdge = 150, kSeen = 400;
  // A striped band along the right edge, nothing else.
  auto edgeFrame = [](int w) {
    std::vector<uint32_t> f(size_t(w) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
      for (int x = w - kEdge; x < w; ++x) f[size_t(y) * w + x] = (w - x) / 3 % 2 == 0 ? 0xff2040ffu : 0;
    return f;
  };
  auto rightEdge = [](const std::vector<uint32_t>& f, int w) {
    std::vector<uint32_t> e;
    for (int y = 0; y < kHeight; ++y) e.insert(e.end(), f.begin() + long(y) * w + w - kSeen, f.begin() + long(y + 1) * w);
    return e;
  };
  struct Case {
    const char* what;
    double angle, blur;
    std::string said;  // what the line ends with; empty: none
  };
  const Case cases[] = {
      {"falling left, soft", 0.75, 1,
       " pixels, larger than the module's largest frame, 30000 on a side: the shadow may be missing from the "
       "frame's last 70 columns\n"},
      {"falling right, hard", 0.25, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> edge[2];
    std::string said[2];
    for (int k = 0; k < 2; ++k) {
      const int w = k == 0 ? kWide : kSmall;
      f0r_instance_t in = filter.construct(unsigned(w), kHeight);
      ASSERT_NE(in, nullptr);
      filter.SetDouble(in, kAngle, c.angle);
      filter.SetDouble(in, kDistance, 0.1);
      filter.SetDouble(in, kBlur, c.blur);
      const std::vector<uint32_t> frame = edgeFrame(w);
      std::vector<uint32_t> out(frame.size());
      said[k] = Said([&] {
        for (int f = 0; f < 3; ++f) filter.update(in, f, frame.data(), out.data());
      });
      edge[k] = rightEdge(out, w);
      filter.destruct(in);
    }
    EXPECT_EQ(said[1], "");
    if (c.said.empty()) {
      EXPECT_EQ(said[0], "");
      EXPECT_EQ(edge[0], edge[1]);
      continue;
    }
    EXPECT_NE(edge[0], edge[1]) << "nothing was lost";
    ASSERT_EQ(std::count(said[0].begin(), said[0].end(), '\n'), 1) << said[0];
    EXPECT_EQ(said[0].rfind("shadowfx: warning: a 29990x4 frame with its shadow would be ", 0), 0u) << said[0];
    EXPECT_TRUE(said[0].size() > c.said.size() && said[0].substr(said[0].size() - c.said.size()) == c.said)
        << said[0];
  }
}

// Each instance's values, set from its number so that every instance draws differently.
void SetValues(const Filter& f, f0r_instance_t in, int n) {
  f0r_param_color_t color{float(n % 3) / 2, 0.25f, float(n % 2)};
  f.setParam(in, &color, kColor);
  f.SetDouble(in, kAngle, 0.1 * n);
  f.SetDouble(in, kDistance, 0.01 * (n + 1));
  f.SetDouble(in, kBlur, n % 3 == 0 ? 0 : 0.04 * n);
  f.SetDouble(in, kIntensity, 0.05 * n);
  f.SetDouble(in, kHighQuality, n % 2);
  f.SetDouble(in, kShadowAlone, n % 4 == 1);
}

TEST_F(Frei0rFilter, InstancesRenderAtTheSameTimeAsEachAlone) {
  constexpr int kInstances = 6, kFrames = 4;
  struct Job {
    int width, height;
    std::vector<std::vector<uint32_t>> frames, together;
  };
  std::mt19937 rng(20);
  std::vector<Job> jobs(kInstances);
  for (int n = 0; n < kInstances; ++n) {
    Job& j = jobs[size_t(n)];
    j.width = 8 * (4 + n);
    j.height = 8 * (7 - n % 3);
    for (int k = 0; k < kFrames; ++k) j.frames.push_back(RandomFrame(j.width, j.height, rng));
    j.together.assign(kFrames, std::vector<uint32_t>(size_t(j.width) * size_t(j.height)));
  }

  // Every instance made and set first, then all render at once, as a host with a thread
  // per instance does.
  std::vector<f0r_instance_t> instances;
  for (int n = 0; n < kInstances; ++n) {
    instances.push_back(filter.construct(unsigned(jobs[size_t(n)].width), unsigned(jobs[size_t(n)].height)));
    ASSERT_NE(instances.back(), nullptr);
    SetValues(filter, instances.back(), n);
  }
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < kInstances; ++n) {
    threads.emplace_back([&, n] {
      ready.fetch_add(1);
      while (ready.load() < kInstances) std::this_thread::yield();
      Job& j = jobs[size_t(n)];
      for (int k = 0; k < kFrames; ++k)
        filter.update(instances[size_t(n)], k / 25.0, j.frames[size_t(k)].data(), j.together[size_t(k)].data());
    });
  }
  for (std::thread& t : threads) t.join();
  for (f0r_instance_t in : instances) filter.destruct(in);

  for (int n = 0; n < kInstances; ++n) {
    const Job& j = jobs[size_t(n)];
    f0r_instance_t alone = filter.construct(unsigned(j.width), unsigned(j.height));
    ASSERT_NE(alone, nullptr);
    SetValues(filter, alone, n);
    for (int k = 0; k < kFrames; ++k) {
      std::vector<uint32_t> out(j.frames[size_t(k)].size());
      filter.update(alone, 0, j.frames[size_t(k)].data(), out.data());
      EXPECT_EQ(j.together[size_t(k)], out) << "instance " << n << ", frame " << k;
      EXPECT_NE(out, j.frames[size_t(k)]) << "instance " << n << " left frame " << k << " as it was";
    }
    filter.destruct(alone);
  }
}

TEST_F(Frei0rFilter, RendersInPlaceAsIntoAFrameOfItsOwn) {
  std::mt19937 rng(9);
  for (int alone = 0; alone < 2; ++alone) {
    f0r_instance_t in = filter.construct(48, 32);
    ASSERT_NE(in, nullptr);
    SetValues(filter, in, 2);
    filter.SetDouble(in, kShadowAlone, alone);
    const std::vector<uint32_t> frame = RandomFrame(48, 32, rng);
    std::vector<uint32_t> apart(frame.size()), inPlace = frame;
    filter.update(in, 0, frame.data(), apart.data());
    filter.update(in, 0, inPlace.data(), inPlace.data());
    EXPECT_EQ(inPlace, apart) << (alone ? "shadow alone" : "over its shadow");
    filter.destruct(in);
  }
}

TEST_F(Frei0rFilter, WithoutItsModuleLetsFramesThroughUnchanged) {
  // A copy of its own, so that the loader does not hand back the one already loaded.
  testfrei0r::PlaceFilter(folder.path() / "without", false);
  Filter lone;
  std::string error;
  ASSERT_TRUE(lone.Load((folder.path() / "without" / "shadowfx.so").string(), &error)) << error;
  ASSERT_EQ(lone.init(), 1);
  f0r_instance_t in = lone.construct(40, 24);
  ASSERT_NE(in, nullptr);
  lone.SetDouble(in, kDistance, 0.2);
  std::mt19937 rng(5);
  const std::vector<uint32_t> frame = RandomFrame(40, 24, rng);
  std::vector<uint32_t> out(frame.size(), 0x12345678u);
  lone.update(in, 0, frame.data(), out.data());
  EXPECT_EQ(out, frame);
  lone.destruct(in);
  lone.deinit();
}

// Where MLT is in the process, a line goes to MLT's log as a warning in place of stderr. melt
// links MLT's library (its test sees that); here it is loaded privately, as by another
// program's plug-in, and found among the loaded objects. The filter, without its module, lies
// in a folder whose name holds printf's conversions; its line arrives as it was worded.
TEST_F(Frei0rFilter, LinesGoToMltsLogWhenMltIsLoadedPrivately) {
  // A copy of its own: a line is said once in a process.
  std::filesystem::path at = folder.path() / "fmt %s%n%%";
  testfrei0r::PlaceFilter(at, false);
  at = std::filesystem::canonical(at);
  void* mlt = dlopen(SHADOWFX_FAKE_MLT, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(mlt, nullptr) << dlerror();
  auto said = reinterpret_cast<const char* (*)()>(dlsym(mlt, "fake_mlt_said"));
  ASSERT_NE(said, nullptr);
  std::mt19937 rng(6);
  const std::vector<uint32_t> frame = RandomFrame(16, 8, rng);
  std::vector<uint32_t> out(frame.size());
  {
    Filter lone;
    std::string error;
    ASSERT_TRUE(lone.Load((at / "shadowfx.so").string(), &error)) << error;
    ASSERT_EQ(lone.init(), 1);
    EXPECT_EQ(Said([&] {
                f0r_instance_t in = lone.construct(16, 8);
                ASSERT_NE(in, nullptr);
                lone.update(in, 0, frame.data(), out.data());
                lone.destruct(in);
              }),
              "");
    lone.deinit();
  }
  EXPECT_EQ(out, frame);
  EXPECT_EQ(std::string(said()), "24 shadowfx: LMX_Drop_Shadow.so: not found beside the plug-in, in " + at.string() +
                                     "; frames pass through unchanged\n");
  dlclose(mlt);
  // Gone again, so that the tests after this one in the same process write to stderr.
  void* kept = dlopen(SHADOWFX_FAKE_MLT, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(kept, nullptr) << "the stand-in stays loaded";
  if (kept != nullptr) dlclose(kept);
}

}  // namespace
