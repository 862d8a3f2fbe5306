// The Windows filter where Windows differs: which host makes an instance (ffmpeg, whose rows
// it must warn about, by libavfilter's DLL or by the name of a static ffmpeg.exe), where its
// lines go (MLT's log when MLT is in the process, as in Shotcut and Kdenlive, which have no
// console), and that it stays loaded once used. Run under Wine on the filter of the Windows package, and once more as a
// program named ffmpeg.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "hostsim/utf8_path.h"

extern "C" {
#include <frei0r.h>
}

namespace {

namespace fs = std::filesystem;

struct Library {
  HMODULE handle;
  explicit Library(const std::string& path)
      : handle(LoadLibraryW(hostsim::PathFromUtf8(path).make_preferred().wstring().c_str())) {}
  ~Library() {
    if (handle != nullptr) FreeLibrary(handle);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  template <typename Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
  }
};

struct Filter : Library {
  using Library::Library;
  int (*init)() = Get<int (*)()>("f0r_init");
  void (*deinit)() = Get<void (*)()>("f0r_deinit");
  f0r_instance_t (*construct)(unsigned, unsigned) = Get<f0r_instance_t (*)(unsigned, unsigned)>("f0r_construct");
  void (*destruct)(f0r_instance_t) = Get<void (*)(f0r_instance_t)>("f0r_destruct");
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) =
      Get<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>("f0r_update");
  bool ok() const { return handle != nullptr && init && deinit && construct && destruct && update; }
};

// The file name this program runs as, in lower case.
std::string ProgramName() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string name = hostsim::Utf8Path(fs::path(std::wstring(path, n)).filename());
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

TEST(Frei0rOnWindows, FfmpegIsKnownByTheCodeThatMakesTheInstance) {
  Filter filter(SHADOWFX_FREI0R_DLL);
  ASSERT_TRUE(filter.ok()) << SHADOWFX_FREI0R_DLL;
  ASSERT_EQ(filter.init(), 1);
  Library avfilter(SHADOWFX_FAKE_AVFILTER);
  auto viaAvfilter = avfilter.Get<void* (*)(void* (*)(unsigned, unsigned), unsigned, unsigned)>("fake_avfilter_construct");
  ASSERT_NE(viaAvfilter, nullptr);
  const bool namedFfmpeg = ProgramName() == "ffmpeg.exe";
  struct Case {
    const char* who;
    bool fromAvfilter;
    unsigned width;
    bool warns;
  };
  // Each width once: a line is said once in a process.
  const Case cases[] = {
      {"libavfilter's DLL, at a width whose rows it pads", true, 50, true},
      {"libavfilter's DLL, at a width of whole 64-byte rows", true, 64, false},
      {"this program", false, 52, namedFfmpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + (namedFfmpeg ? ", run as ffmpeg.exe" : ""));
    ::testing::internal::CaptureStderr();
    void* instance = c.fromAvfilter ? viaAvfilter(reinterpret_cast<void* (*)(unsigned, unsigned)>(filter.construct),
                                                  c.width, 8)
                                    : filter.construct(c.width, 8);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(instance, nullptr);
    filter.destruct(instance);
    if (!c.warns) {
      EXPECT_EQ(said, "");
      continue;
    }
    const std::string w = std::to_string(c.width);
    EXPECT_EQ(said.rfind("shadowfx: warning: ffmpeg pads each row of a frame to 64 bytes", 0), 0u) << said;
    EXPECT_NE(said.find("frames " + w + " pixels wide come out skewed"), std::string::npos) << said;
    EXPECT_NE(said.find("crop=" + w + ":ih:0:0"), std::string::npos) << said;
  }
  filter.deinit();
}

// A host that only looks at the filter (MLT, as it starts) unloads it; once a host has used
// it, it stays, since its pool's threads run its code for as long as the process lives.
TEST(Frei0rOnWindows, StaysLoadedOnceUsed) {
  const std::wstring path = hostsim::PathFromUtf8(SHADOWFX_UNUSED_FILTER).make_preferred().wstring();
  {
    Filter looked(SHADOWFX_UNUSED_FILTER);
    ASSERT_TRUE(looked.ok());
  }
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "kept after a look";
  {
    Filter used(SHADOWFX_UNUSED_FILTER);
    ASSERT_TRUE(used.ok());
    ASSERT_EQ(used.init(), 1);
    used.deinit();
  }
  EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr) << "unloaded once used";
}

// The filter without its module, in a folder whose name holds printf's conversions: the line
// that says so reaches MLT's log as a warning, as it was worded, and nothing goes to stderr.
TEST(Frei0rOnWindows, LinesGoToMltsLogWhenMltIsInTheProcess) {
  Library mlt(SHADOWFX_FAKE_MLT);
  auto said = mlt.Get<const char* (*)()>("fake_mlt_said");
  ASSERT_NE(said, nullptr);
  const fs::path root = hostsim::PathFromUtf8(SHADOWFX_LONE_FILTER_ROOT).make_preferred();
  Filter filter(hostsim::Utf8Path(root / "lib" / "frei0r-1" / "shadowfx.dll"));
  ASSERT_TRUE(filter.ok()) << SHADOWFX_LONE_FILTER_ROOT;
  ASSERT_EQ(filter.init(), 1);
  ::testing::internal::CaptureStderr();
  f0r_instance_t instance = filter.construct(16, 8);
  ASSERT_NE(instance, nullptr);
  const std::vector<uint32_t> frame(16 * 8, 0xff336699u);
  std::vector<uint32_t> out(frame.size());
  filter.update(instance, 0, frame.data(), out.data());
  filter.destruct(instance);
  filter.deinit();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out, frame);
  EXPECT_EQ(std::string(said()), "24 shadowfx: LMX_Drop_Shadow.dll: not found beside the plug-in, in " +
                                     hostsim::Utf8Path(root / "lib" / "frei0r-1") + " or " +
                                     hostsim::Utf8Path(root / "lib" / "shadowfx") +
                                     "; frames pass through unchanged\n");
}

}  // namespace
