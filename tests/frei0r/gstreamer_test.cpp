// The filter in GStreamer (gst-plugins-bad's frei0r elements, frei0r-filter-shadowfx): raw
// frames through it, every output frame against the shadowfx program's render of the same
// frame cropped to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/frei0r/video_tools.h"

namespace {

using testfrei0r::Outcome;
using testfrei0r::SameFrames;

constexpr int kFrames = 4;

class Frei0rInGstreamer : public testfrei0r::VideoTest {
 protected:
  // The clip's frames as raw RGBA through the element with properties, into out.rgba. The
  // registry of plug-ins GStreamer keeps is the test's own.
  Outcome Filter(const std::vector<std::string>& properties) {
    {
      std::ofstream raw(root / "in.rgba", std::ios::binary | std::ios::trunc);
      for (const std::vector<uint8_t>& f : framePixels) raw.write(reinterpret_cast<const char*>(f.data()), long(f.size()));
    }
    std::vector<std::string> argv{"gst-launch-1.0", "-q", "filesrc", "location=" + (root / "in.rgba").string(), "!",
                                  "rawvideoparse", "format=rgba", "width=" + std::to_string(width),
                                  "height=" + std::to_string(height), "framerate=25/1", "!", "frei0r-filter-shadowfx"};
    argv.insert(argv.end(), properties.begin(), properties.end());
    argv.insert(argv.end(), {"!", "filesink", "location=" + (root / "out.rgba").string()});
    return Run(argv, {{"GST_REGISTRY", (root / "home" / "registry.bin").string()}});
  }
};

// GStreamer hands packed rows at any width, so a width ffmpeg would pad renders right, and
// without a word.
TEST_F(Frei0rInGstreamer, EveryFrameIsTheProgramsRenderAtAnyWidth) {
  for (const int w : {64, 50}) {
    SCOPED_TRACE(w);
    width = w;
    framePixels.clear();
    ASSERT_NO_FATAL_FAILURE(MakeClip(kFrames));
    // 0x336699 as components in [0, 1].
    const Outcome r = Filter({"color-r=0.2", "color-g=0.4", "color-b=0.6", "angle=0.375", "distance=0.05", "blur=0.1",
                              "intensity=0.25", "high-quality=false"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("shadowfx:"), std::string::npos) << r.err;
    EXPECT_TRUE(SameFrames(ReadRaw("out.rgba"),
                           RenderedByProgram(kFrames, {"--color", "336699", "--angle", "135", "--distance", "15",
                                                       "--blur", "5", "--intensity", "150", "--quality", "draft",
                                                       "--composite"})));
  }
}

}  // namespace
