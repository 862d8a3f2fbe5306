// shadowfx over many frames and through pipes: frames from standard input and folders,
// lines in input order, keyframed controls, PNG offsets carried from input to output, and
// what the program says about itself.
#if defined(SHADOWFX_CLI_PATH)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <sstream>
#include <atomic>
#include <thread>

#include "png/png.h"
#include "hostsim/host.h"
#include "hostsim/module.h"
#include "hostsim/worker_pool.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using shadowfx::RgbaImage;
using testcli::Outcome;
using testcli::Slurp;

// A soft disc: opaque in the middle, partial at its edge, clear around it.
RgbaImage Disc(int32_t w, int32_t h) {
  RgbaImage image;
  image.width = w;
  image.height = h;
  const double r = std::min(w, h) / 2.5;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const double d = std::hypot(x - w / 2.0, y - h / 2.0);
      const double a = std::clamp((r - d) * 64, 0.0, 255.0);
      image.pixels.insert(image.pixels.end(), {uint8_t(x * 7), uint8_t(y * 5), 90, uint8_t(a)});
    }
  }
  return image;
}

class CliBatch : public testcli::ProgramTest {
 protected:
  CliBatch() : ProgramTest("shadowfx_batch") {}

  void WritePlaced(const std::string& name, RgbaImage image, int32_t x, int32_t y) {
    image.hasOffset = true;
    image.offsetX = x;
    image.offsetY = y;
    Write(name, image);
  }

  // The program with bytes on its standard input, fed through a pipe while it reads.
  Outcome Piped(const std::vector<std::string>& args, const std::string& bytes) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    std::thread feeder([&] {
      (void)!write(ends[1], bytes.data(), bytes.size());
      close(ends[1]);
    });
    const Outcome run = Shadowfx(args, {{0, ends[0]}});
    feeder.join();
    close(ends[0]);
    return run;
  }

  // The one frame's file, rendered alone with these options.
  std::string Single(const std::string& input, std::vector<std::string> options) {
    std::vector<std::string> args = {"render", input, "-o", "single.png"};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome run = Shadowfx(args);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string bytes = Slurp(work / "single.png");
    fs::remove(work / "single.png");
    return bytes;
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "shadowfx: 6 frames in 0.3 s: 5 written, 1 failed, 0 skipped", whatever the time.
void ExpectSummary(const std::string& line, const std::string& frames, const std::string& counts) {
  const std::string head = "shadowfx: " + frames + " in ";
  EXPECT_EQ(line.rfind(head, 0), 0u) << line;
  const size_t colon = line.find(": ", head.size());
  ASSERT_NE(colon, std::string::npos) << line;
  const std::string time = line.substr(head.size(), colon - head.size());
  EXPECT_TRUE(time.size() > 2 && time.substr(time.size() - 2) == " s") << line;
  EXPECT_EQ(line.substr(colon + 2), counts) << line;
}

TEST_F(CliBatch, LinesComeInInputOrderWhateverFinishesFirst) {
  // The first frame is by far the slowest, and one in the middle fails.
  Write("a.png", Disc(700, 500));
  std::ofstream(At("b.png")) << "not a PNG";
  for (const char* name : {"c.png", "d.png", "e.png", "f.png"}) Write(name, Disc(12, 9));
  const std::vector<std::string> inputs = {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"};
  std::vector<std::string> args = {"render", "-j", "4", "--blur", "50", "-o", "out/"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const Outcome run = Shadowfx(args);
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  const char* written[] = {"a", "c", "d", "e", "f"};
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind(std::string("out/").append(written[i]).append(".png: "), 0), 0u) << lines[i];
  // The error as it happens, then the summary and the error again.
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 3u) << run.err;
  EXPECT_EQ(err[0], "shadowfx: b.png: not a PNG file");
  ExpectSummary(err[1], "6 frames", "5 written, 1 failed, 0 skipped");
  EXPECT_EQ(err[2], err[0]);
}

// Without -j frames render several at a time: the second is written while the first still
// waits for its input.
TEST_F(CliBatch, FramesRenderAtATimeByDefault) {
  if (hostsim::HardwareThreads() < 2) GTEST_SKIP() << "one core";
  Write("b.png", Disc(30, 20));
  Write("made.png", Disc(25, 17));
  ASSERT_EQ(mkfifo(At("a.png").c_str(), 0600), 0);
  std::atomic<bool> secondFirst{false};
  std::thread feeder([&] {
    // The first frame's input once the second frame's output is there, or after a while.
    for (int i = 0; i < 200 && !fs::exists(work / "out" / "b.png"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    secondFirst.store(fs::exists(work / "out" / "b.png"));
    const std::string bytes = Slurp(work / "made.png");
    std::ofstream(At("a.png"), std::ios::binary) << bytes;
  });
  const Outcome run = Shadowfx({"render", "a.png", "b.png", "-o", "out/"});
  feeder.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(secondFirst.load());
}

TEST_F(CliBatch, ABatchThatWritesNothingLeavesNoFolderBehind) {
  std::ofstream(At("bad1.png")) << "no";
  std::ofstream(At("bad2.png")) << "no";
  fs::create_directory(work / "kept");
  for (const char* output : {"made/", "deep/er/", "kept/"}) {
    SCOPED_TRACE(output);
    const Outcome run = Shadowfx({"render", "bad1.png", "bad2.png", "-o", output});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err).size(), 5u) << run.err;  // two errors, the summary, both again
  }
  EXPECT_FALSE(fs::exists(work / "made"));
  EXPECT_FALSE(fs::exists(work / "deep"));
  EXPECT_TRUE(fs::is_directory(work / "kept"));  // not this run's to remove
  EXPECT_TRUE(fs::is_empty(work / "kept"));
}

TEST_F(CliBatch, StandardInputAndFoldersAreInputs) {
  Write("layer.png", Disc(21, 15));
  const std::string alone = Single("layer.png", {});

  // A pipe, fed while the program reads.
  const std::string png = Slurp(work / "layer.png");
  const Outcome piped = Piped({"render", "-", "-o", "piped.png"}, png);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(Slurp(work / "piped.png"), alone);
  EXPECT_EQ(piped.out.rfind("piped.png: ", 0), 0u);

  // The program as a filter.
  const Outcome filter = Piped({"render", "-", "-o", "-"}, png);
  ASSERT_EQ(filter.status, 0) << filter.err;
  EXPECT_EQ(filter.out, alone);
  EXPECT_EQ(filter.err.rfind("standard output: ", 0), 0u);

  // A folder gives its PNG files in name order, whatever case their ending has.
  fs::create_directory(work / "frames");
  Write("frames/b.png", Disc(10, 8));
  Write("frames/a.png", Disc(14, 6));
  Write("frames/c.PNG", Disc(9, 9));
  std::ofstream(At("frames/notes.txt")) << "not a frame";
  fs::create_directory(work / "frames/d.png");
  const Outcome folder = Shadowfx({"render", "frames", "-o", "out/"});
  ASSERT_EQ(folder.status, 0) << folder.err;
  const std::vector<std::string> lines = Lines(folder.out);
  ASSERT_EQ(lines.size(), 3u) << folder.out;
  EXPECT_EQ(lines[0].rfind("out/a.png: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("out/b.png: ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("out/c.png: ", 0), 0u);
  EXPECT_EQ(Slurp(work / "out/b.png"), Single("frames/b.png", {}));

  fs::create_directory(work / "empty");
  const Outcome none = Shadowfx({"render", "empty", "-o", "out2/"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "shadowfx: empty: is a directory without any *.png file\n");
}

TEST_F(CliBatch, KeyframedControlsGiveEachFrameItsOwnValues) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 5; ++i) {
    inputs.push_back(std::string("f").append(std::to_string(i)).append(".png"));
    Write(inputs.back(), Disc(16 + i, 12));
  }
  // Distance linear from frame 0 to frame 4; blur held before frame 1 and after frame 3
  // (its keyframes given in any order); colour from black to white between frames 1 and 3;
  // a plain angle for all.
  std::vector<std::string> args = {"render",  "-j",     "3",     "-o",         "out/", "--distance",
                                   "0=2,4=9", "--blur", "3=4,1=1", "--color", "1=000000,3=FFFFFF",
                                   "--angle", "200"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const Outcome run = Shadowfx(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const char* const distance[] = {"2", "3.75", "5.5", "7.25", "9"};
  const char* const blur[] = {"1", "1", "2.5", "4", "4"};
  const char* const color[] = {"000000", "000000", "808080", "FFFFFF", "FFFFFF"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(inputs[size_t(i)]);
    const std::string frame = Slurp(work / "out" / inputs[size_t(i)]);
    EXPECT_FALSE(frame.empty());
    EXPECT_EQ(frame, Single(inputs[size_t(i)], {"--distance", distance[i], "--blur", blur[i], "--color",
                                                color[i], "--angle", "200"}));
  }
  // One keyframe is a plain value for every frame; a number may be written with an exponent.
  EXPECT_EQ(Single("f2.png", {"--distance", "3=1e1"}), Single("f2.png", {"--distance", "10"}));
  // A negative value without its leading zero is a value, not an option.
  EXPECT_EQ(Single("f2.png", {"--angle", "-.5"}), Single("f2.png", {"--angle", "-0.5"}));
}

TEST_F(CliBatch, TheInputsOffsetIsCarriedIntoTheOutput) {
  Write("plain.png", Disc(20, 14));
  WritePlaced("placed.png", Disc(20, 14), 7, -3);
  // An offset of 0 across is still an offset, read and written: the second's output lies at 0.
  WritePlaced("upright.png", Disc(20, 14), 0, 9);
  WritePlaced("flush.png", Disc(20, 14), 5, 9);
  struct Case {
    const char* input;
    std::vector<std::string> options;
    int32_t x, y;  // the input's offset in the output's pixels
  } cases[] = {
      {"plain.png", {}, 0, 0},
      {"placed.png", {}, 7, -3},
      {"placed.png", {"--distance", "20", "--angle", "45"}, 7, -3},
      // At 1/2 the offset is halved, rounded down: 3.5 and -1.5 pixels.
      {"placed.png", {"--downsample", "2"}, 3, -2},
      {"upright.png", {}, 0, 9},
      {"flush.png", {}, 5, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input).append(c.options.empty() ? "" : c.options[0]));
    std::vector<std::string> args = {"render", c.input, "-o", "out.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = Shadowfx(args);
    ASSERT_EQ(run.status, 0) << run.err;
    int32_t width = 0, height = 0, originX = 0, originY = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "out.png: %dx%d, origin %d,%d", &width, &height, &originX, &originY), 4)
        << run.out;
    const RgbaImage out = Read("out.png");
    EXPECT_TRUE(out.hasOffset);
    EXPECT_EQ(out.offsetX, c.x - originX);
    EXPECT_EQ(out.offsetY, c.y - originY);
  }
  // A render of a render moves on from where the first one put it.
  ASSERT_EQ(Shadowfx({"render", "plain.png", "-o", "once.png"}).status, 0);
  ASSERT_EQ(Shadowfx({"render", "once.png", "-o", "twice.png"}).status, 0);
  EXPECT_EQ(Read("once.png").offsetX, -5);
  EXPECT_EQ(Read("twice.png").offsetX, -10);
  EXPECT_EQ(Read("twice.png").offsetY, -10);
}

TEST_F(CliBatch, BackgroundWritesAnOpaqueRgbFile) {
  Write("layer.png", Disc(18, 12));
  ASSERT_EQ(Shadowfx({"render", "layer.png", "-o", "flat.png", "--background", "336699"}).status, 0);
  ASSERT_EQ(Shadowfx({"render", "layer.png", "-o", "plain.png"}).status, 0);
  const std::string flat = Slurp(work / "flat.png");
  ASSERT_GT(flat.size(), 26u);
  EXPECT_EQ(flat[25], 2);  // colour type: RGB
  // Its pixels are the shadow over the colour, by the straight-alpha "over".
  const RgbaImage got = Read("flat.png"), shadow = Read("plain.png");
  ASSERT_EQ(got.pixels.size(), shadow.pixels.size());
  const uint8_t back[3] = {0x33, 0x66, 0x99};
  for (size_t i = 0; i < got.pixels.size(); i += 4) {
    const double a = shadow.pixels[i + 3] / 255.0;
    for (size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(got.pixels[i + c], shadow.pixels[i + c] * a + back[c] * (1 - a), 0.51) << i;
    EXPECT_EQ(got.pixels[i + 3], 255);
  }
}

// The signal is sent while the program waits for its input, so the stop is normally seen at
// the first row. Should the handler only run once the frame is done (a loaded machine), the
// file is whole; either way the run ends as interrupted and nothing partial is left.
TEST_F(CliBatch, AnInterruptedRunSaysSoAndLeavesNoPartialFile) {
  Write("layer.png", Disc(40, 30));
  const std::string png = Slurp(work / "layer.png");
  const std::string whole = Single("layer.png", {});
  ASSERT_EQ(mkfifo(At("in.png").c_str(), 0600), 0);
  Outcome run;
  std::thread program([&] { run = Shadowfx({"render", "in.png", "-o", "out.png"}); });
  // Opens once the program has opened its end, past its start-up.
  const int fd = open(At("in.png").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  pid_t pid = 0;
  while ((pid = running.load()) == 0) std::this_thread::yield();
  ASSERT_EQ(kill(pid, SIGINT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for the handler to run
  // The program may have stopped reading already: a write then fails rather than ending the test.
  signal(SIGPIPE, SIG_IGN);
  (void)!write(fd, png.data(), png.size());
  close(fd);
  program.join();
  EXPECT_EQ(run.status, 130);
  // A signal's default end would print nothing.
  EXPECT_EQ(run.err, "shadowfx: interrupted\n");
  if (fs::exists(work / "out.png")) {
    EXPECT_EQ(Slurp(work / "out.png"), whole);
    EXPECT_EQ(Listing().size(), 3u);
  } else {
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Listing().size(), 2u);  // the layer and the FIFO: no temporary file either
  }
}

TEST_F(CliBatch, VersionAndHelpComeFromTheModule) {
  std::string error;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(SHADOWFX_MODULE_PATH, &error);
  ASSERT_TRUE(module) << error;
  hostsim::Host host;
  hostsim::Session session(host, *module);
  ASSERT_EQ(session.GlobalSetup(), 0);
  ASSERT_EQ(session.ParamsSetup(), 0);

  const Outcome version = Shadowfx({"--version", "--module", SHADOWFX_MODULE_PATH});
  ASSERT_EQ(version.status, 0) << version.err;
  const std::vector<std::string> lines = Lines(version.out);
  ASSERT_EQ(lines.size(), 3u) << version.out;
  int major = -1, minor = -1, patch = -1;
  EXPECT_EQ(std::sscanf(lines[0].c_str(), "shadowfx %d.%d.%d", &major, &minor, &patch), 3) << lines[0];
  char word[32];
  std::snprintf(word, sizeof word, "(version word 0x%X)", unsigned(host.out.version));
  EXPECT_NE(lines[1].find(word), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], std::string("module ") + SHADOWFX_MODULE_PATH);

  const Outcome help = Shadowfx({"render", "--help", "--module", SHADOWFX_MODULE_PATH});
  ASSERT_EQ(help.status, 0) << help.err;
  const char* const options[] = {"--distance", "--blur", "--intensity"};
  for (int i = 0; i < 3; ++i) {
    const SliderParam& s = host.params[size_t(2 + i)].u.slider;
    std::ostringstream text;
    text << "default " << s.deflt / 65536.0 << ", " << s.validMin / 65536.0 << " to " << s.validMax / 65536.0;
    const size_t at = help.out.find(options[i]);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(help.out.find(text.str(), at), std::string::npos) << options[i] << " " << text.str();
  }
  std::ostringstream angle;
  angle << "default " << host.params[1].u.angle.deflt / 65536.0 << " degrees";
  EXPECT_NE(help.out.find(angle.str()), std::string::npos) << angle.str();
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(CliBatch, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
