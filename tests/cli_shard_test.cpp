// A sequence split over runs: --shard K/N as separate processes into one folder, and frame
// numbers taken from the inputs' names, so that any part of a sequence gets the values it
// has in the whole run.
#if defined(SHADOWFX_CLI_PATH)

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "cli/frame_numbers.h"
#include "cli/shard.h"
#include "png/png.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using shadowfx::RgbaImage;
using testcli::Outcome;

// Red carries the seed, and alpha varies by pixel and seed, so layers for different seeds differ.
// The casts wrap: seed 10 gives 300, stored as 44, which none of the other seeds used here share.
RgbaImage Layer(int32_t w, int32_t h, int seed) {
  RgbaImage image;
  image.width = w;
  image.height = h;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      image.pixels.insert(image.pixels.end(), {uint8_t(seed * 30), 20, uint8_t(x), uint8_t((x * 3 + y * 5 + seed) % 256)});
  return image;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FrameNumbers, TheLastRunOfDigitsInTheNameWithoutItsExtension) {
  // Just the last extension is dropped: shot_12.v2.png leaves shot_12.v2, whose last run is 2. The
  // limit counts digits after leading zeros. Any 18 digits fit an int64_t, while 19 may not, so
  // 1234567890123456789 is refused by its length although it would fit.
  struct Case {
    const char* path;
    bool found;
    int64_t number;
  } cases[] = {
      {"shot_0047.png", true, 47},
      {"shots/0000.png", true, 0},
      {"cam2_shot_0047.png", true, 47},
      {"render-v3.PNG", true, 3},
      {"seq12/shot.png", false, 0},  // the folder's digits are not the frame's
      {"shot.png", false, 0},
      {"shot_12.v2.png", true, 2},
      {"f00000000000000000000000000123.png", true, 123},  // zeros are padding
      {"f123456789012345678.png", true, 123456789012345678},
      {"f1234567890123456789.png", false, 0},  // more than 18 digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int64_t n = -1;
    EXPECT_EQ(shadowfx::NumberInName(c.path, &n), c.found);
    if (c.found) {
      EXPECT_EQ(n, c.number);
    }
  }
}

TEST(Shard, KOfNIsOneBasedAndTakesTheFramesWhoseRemainderIsKMinusOne) {
  // Zero, K above N, signs, text after N, a missing half or slash, and N above 1000000 are all
  // refused.
  for (const char* bad : {"0/3", "4/3", "1/0", "-1/3", "+1/3", "1/3x", "/3", "1/", "3", "1/1000001", "a/b"}) {
    shadowfx::Shard shard;
    EXPECT_FALSE(shadowfx::ParseShard(bad, &shard)) << bad;
  }
  shadowfx::Shard shard;
  ASSERT_TRUE(shadowfx::ParseShard("2/3", &shard));
  std::vector<int64_t> taken;
  for (int64_t frame = 0; frame < 10; ++frame)
    if (shadowfx::InShard(shard, frame)) taken.push_back(frame);
  EXPECT_EQ(taken, (std::vector<int64_t>{1, 4, 7}));
  // Every frame goes to exactly one of the N shards.
  for (int64_t frame = 0; frame < 50; ++frame) {
    // No owner would leave a frame unrendered; two would have separate processes write the same
    // output.
    int owners = 0;
    for (int64_t k = 1; k <= 4; ++k) owners += shadowfx::InShard({k, 4}, frame) ? 1 : 0;
    EXPECT_EQ(owners, 1) << frame;
  }
}

// Eight inputs, numbered 1 to 7 and 10, are written before each test. Both tests first render the
// whole folder with the keyed options and hold partial runs against those files.
class CliShard : public testcli::ProgramTest {
 protected:
  CliShard() : ProgramTest("shadowfx_shard") {}

  void SetUp() override {
    ProgramTest::SetUp();
    fs::create_directory(work / "shots");
    // A gap in the numbering: frames go by number, not by place in the list.
    for (int n : {1, 2, 3, 4, 5, 6, 7, 10}) {
      char name[32];
      std::snprintf(name, sizeof name, "shots/shot_%04d.png", n);
      Write(name, Layer(14 + n, 11, n));
    }
  }

  // The keys sit on the first and last number. Counted by place from 0, shot_0010.png would be
  // frame 7 and miss its key at 10, so a mix-up of number and place shows in the bytes.
  const std::vector<std::string> keyed = {"--frame-numbers", "names", "--distance", "1=2,10=20",
                                          "--color", "1=000000,10=FFFFFF", "--blur", "3"};
};

TEST_F(CliShard, ShardsAsSeparateProcessesWriteExactlyTheFilesOfAFullRun) {
  std::vector<std::string> args = {"render", "shots", "-o", "full/"};
  args.insert(args.end(), keyed.begin(), keyed.end());
  ASSERT_EQ(Shadowfx(args).status, 0);
  const std::map<std::string, std::string> full = Files("full");
  ASSERT_EQ(full.size(), 8u);

  // All at once, into a folder none of them finds made.
  constexpr int kShards = 3;
  Outcome runs[kShards];
  std::vector<std::thread> shards;
  // k is captured by value because the loop goes on changing it. Each thread writes its own
  // element of runs, so no lock is needed, and the elements are read only after every join.
  for (int k = 1; k <= kShards; ++k)
    shards.emplace_back([&, k] {
      std::vector<std::string> shard = {"render", "shots", "-o", "out/", "--shard",
                                        std::to_string(k) + "/" + std::to_string(kShards)};
      shard.insert(shard.end(), keyed.begin(), keyed.end());
      runs[k - 1] = Shadowfx(shard, {}, "shard" + std::to_string(k));
    });
  for (std::thread& t : shards) t.join();
  EXPECT_EQ(Files("out"), full);

  // Shard K took the frames whose number leaves K - 1 over when divided by N.
  const std::vector<std::vector<std::string>> expected = {
      {"out/shot_0003.png", "out/shot_0006.png"},
      {"out/shot_0001.png", "out/shot_0004.png", "out/shot_0007.png", "out/shot_0010.png"},
      {"out/shot_0002.png", "out/shot_0005.png"}};
  // k counts from 0 here, so expected[0] belongs to shard 1/3, whose frames 3 and 6 leave 0.
  for (int k = 0; k < kShards; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(runs[k].status, 0) << runs[k].err;
    std::vector<std::string> names;
    // A line starts with the output's path, then a colon and a space; the part before them is the
    // name. Order counts too, as the vectors are compared in sequence.
    for (const std::string& line : Lines(runs[k].out)) names.push_back(line.substr(0, line.find(": ")));
    EXPECT_EQ(names, expected[size_t(k)]);
    const std::string frames = std::to_string(expected[size_t(k)].size()) + " frames in ";
    EXPECT_NE(runs[k].err.find(frames), std::string::npos) << runs[k].err;
  }

  // By input index (the default), shard 2 of 2 takes the second and fourth inputs.
  const Outcome byIndex = Shadowfx({"render", "shots/shot_0001.png", "shots/shot_0002.png", "shots/shot_0003.png",
                                    "shots/shot_0010.png", "-o", "index/", "--shard", "2/2"});
  ASSERT_EQ(byIndex.status, 0) << byIndex.err;
  // Places count from 0, so the second and fourth inputs are 1 and 3, both leaving 1 when divided
  // by 2. By number the same shard would have taken shot_0001 and shot_0003 instead, so the
  // outcome tells the two rules apart.
  EXPECT_EQ(Files("index").size(), 2u);
  EXPECT_TRUE(fs::exists(work / "index/shot_0002.png"));
  EXPECT_TRUE(fs::exists(work / "index/shot_0010.png"));
  // A shard with nothing to do makes no folder.
  const Outcome idle = Shadowfx({"render", "shots/shot_0001.png", "-o", "idle/", "--shard", "2/2"});
  // The one input has index 0 and belongs to shard 1/2. An empty shard still succeeds, so a script
  // that starts all N need not treat it as a failure.
  EXPECT_EQ(idle.status, 0) << idle.err;
  EXPECT_FALSE(fs::exists(work / "idle"));
}

TEST_F(CliShard, FrameNumbersFromNamesGiveAnyPartOfTheSequenceItsValues) {
  std::vector<std::string> args = {"render", "shots", "-o", "full/"};
  args.insert(args.end(), keyed.begin(), keyed.end());
  ASSERT_EQ(Shadowfx(args).status, 0);
  // Two frames from the middle, alone and in another order.
  args = {"render", "shots/shot_0006.png", "shots/shot_0005.png", "-o", "part/"};
  args.insert(args.end(), keyed.begin(), keyed.end());
  const Outcome part = Shadowfx(args);
  ASSERT_EQ(part.status, 0) << part.err;
  const std::map<std::string, std::string> full = Files("full");
  // By place these two would be frames 0 and 1, with other values than 6 and 5 have in the whole
  // run. The lookup uses at() because full is const, and it throws should a name be missing.
  EXPECT_EQ(Files("part"), (std::map<std::string, std::string>{{"shot_0005.png", full.at("shot_0005.png")},
                                                                {"shot_0006.png", full.at("shot_0006.png")}}));

  Write("plain.png", Layer(9, 9, 0));
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } refusals[] = {
      {{"shots/shot_0001.png", "plain.png", "-o", "out/", "--frame-numbers", "names"},
       "shadowfx: plain.png: no frame number in its name (--frame-numbers names)\n"},
      {{"-", "-o", "out.png", "--frame-numbers", "names"},
       "shadowfx: standard input: no frame number in its name (--frame-numbers names)\n"},
      {{"plain.png", "-o", "out.png", "--frame-numbers", "rank"},
       "shadowfx: --frame-numbers: 'rank' must be index or names\n"},
      {{"plain.png", "-o", "out.png", "--shard", "0/4"},
       "shadowfx: --shard: '0/4' must be K/N, N from 1 to 1000000 and K from 1 to N\n"},
      {{"plain.png", "-o", "out.png", "--shard", "2"},
       "shadowfx: --shard: '2' must be K/N, N from 1 to 1000000 and K from 1 to N\n"},
  };
  // Taken once before the loop, so a file left by one case fails that case and those after it.
  const std::set<std::string> before = Listing();
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> refused = {"render"};
    refused.insert(refused.end(), c.args.begin(), c.args.end());
    const Outcome run = Shadowfx(refused);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.expected);
    EXPECT_EQ(Listing(), before);
  }
}

}  // namespace

#else

#include <gtest/gtest.h>

// Keeps the suite visible, as skipped, when SHADOWFX_CLI_PATH is not defined.
TEST(CliShard, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
