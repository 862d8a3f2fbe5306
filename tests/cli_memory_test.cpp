// The memory budget: frames admitted only while their estimated peaks fit together, a
// frame that can never fit refused with a way out, and a file that declares more pixels
// than it holds refused before they are allocated.
#if defined(SHADOWFX_CLI_PATH)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "cli/frame_memory.h"
#include "cli/memory_budget.h"
#include "cli/options.h"
#include "cli/render_job.h"
#include "effect/effect_setup.h"
#include "hostsim/large_blocks.h"
#include "hostsim/module.h"
#include "hostsim/worker_pool.h"
#include "tests/support/pool_occupier.h"
#include "module/host/commands.h"
#include "png/png.h"
#include "tests/support/cli_runner.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SHADOWFX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SHADOWFX_SANITIZED 1
#endif
#endif

namespace {

using shadowfx::MemoryBudget;
using testcli::Outcome;

void PutBe32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(char(v >> shift));
}

void PutChunk(std::string* out, const char* type, const std::string& data) {
  PutBe32(out, uint32_t(data.size()));
  const size_t start = out->size();
  out->append(type, 4);
  out->append(data);
  PutBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out->data() + start), uInt(out->size() - start))));
}

// A well-formed header declaring width x height RGBA pixels, the start of the first row
// and the end, padded with a text chunk to `size` bytes: before the pixels, or after them,
// where the padding counts as bytes that could hold them.
std::string TinyFileDeclaring(uint32_t width, uint32_t height, size_t size, bool padAfterPixels = false) {
  std::string header;
  PutBe32(&header, width);
  PutBe32(&header, height);
  header.append("\x08\x06\x00\x00\x00", 5);
  const std::string row(64, '\0');
  std::string deflated(compressBound(uLong(row.size())), '\0');
  uLongf n = uLongf(deflated.size());
  compress2(reinterpret_cast<Bytef*>(deflated.data()), &n, reinterpret_cast<const Bytef*>(row.data()),
            uLong(row.size()), 9);
  deflated.resize(n);
  std::string start("\x89PNG\r\n\x1a\n", 8), end;
  PutChunk(&start, "IHDR", header);
  PutChunk(&end, "IDAT", deflated);
  PutChunk(&end, "IEND", "");
  const size_t bare = start.size() + end.size() + 12;  // a text chunk's own bytes
  std::string text("c", 1);
  text.push_back('\0');
  if (size > bare + text.size()) text.append(size - bare - text.size(), 'x');
  if (!padAfterPixels) {
    PutChunk(&start, "tEXt", text);
    return start + end;
  }
  std::string pixels;
  PutChunk(&pixels, "IDAT", deflated);
  PutChunk(&pixels, "tEXt", text);
  PutChunk(&pixels, "IEND", "");
  return start + pixels;
}

class CliMemory : public testcli::ProgramTest {
 protected:
  CliMemory() : ProgramTest("shadowfx_memory") {}
};

// Address space capped well below the 3.6 GB the pixels would take, so that an attempt to
// allocate them fails instead of passing unseen. Sanitizers reserve far more address space
// than that for themselves, so there the cause alone is checked.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(rlim_t bytes) {
#if !defined(SHADOWFX_SANITIZED)
    getrlimit(RLIMIT_AS, &saved_);
    rlimit capped = saved_;
    capped.rlim_cur = std::min(bytes, saved_.rlim_max);
    setrlimit(RLIMIT_AS, &capped);
#else
    (void)bytes;
#endif
  }
  ~AddressSpaceCap() {
#if !defined(SHADOWFX_SANITIZED)
    setrlimit(RLIMIT_AS, &saved_);
#endif
  }

 private:
  rlimit saved_{};
};

TEST_F(CliMemory, ATinyFileDeclaringHugePixelsIsRefusedBeforeTheyExist) {
  const std::string tiny = TinyFileDeclaring(30000, 30000, 196);
  ASSERT_EQ(tiny.size(), 196u);
  Put("tiny.png", tiny);
  const std::string cause = "truncated PNG file (30000x30000 pixels declared, more than its remaining";

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(write(pipeEnds[1], tiny.data(), tiny.size()), ssize_t(tiny.size()));
  close(pipeEnds[1]);
  const int file = open(At("tiny.png").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<testcli::Redirect> redirects;
    std::string expected;
  } cases[] = {
      {"a file", {"render", "tiny.png", "-o", "out.png"}, {}, "shadowfx: tiny.png: " + cause},
      {"standard input from the file", {"render", "-", "-o", "out.png"}, {{0, file}},
       "shadowfx: standard input: " + cause},
      {"standard input from a pipe", {"render", "-", "-o", "out.png"}, {{0, pipeEnds[0]}},
       "shadowfx: standard input: " + cause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run;
    {
      AddressSpaceCap cap(rlim_t(2) << 30);
      run = Shadowfx(c.args, c.redirects);
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(c.expected, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_FALSE(std::filesystem::exists(work / "out.png"));
  }
  close(file);
  close(pipeEnds[0]);
}

// A reduced layer the budget grants but the machine cannot give fails its frame with one
// line, and the batch goes on. The address space left once the program is started is far
// less than the reduced layer, which is asked for before any pixel is decoded (so the file
// need not hold its pixels).
TEST_F(CliMemory, AReducedLayerTheMachineCannotHoldFailsItsFrameAlone) {
#if defined(SHADOWFX_SANITIZED)
  GTEST_SKIP() << "sanitizers reserve more address space than the cap leaves";
#else
  Put("big.png", TinyFileDeclaring(30000, 30000, 3600000, true));  // 15000x15000 at --downsample 2: 900M
  Write("small.png", shadowfx::RgbaImage{40, 30, std::vector<uint8_t>(40 * 30 * 4, 255)});
  ASSERT_EQ(Shadowfx({"render", "small.png", "-o", "reference.png", "--downsample", "2"}).status, 0);
  // The program starts with a stack for each of its threads and little more: measured at
  // about 15M plus 8.7M a thread, with the 8M stacks it is given here whatever the user's
  // (or less where the user's hard limit is less).
  rlimit userStack{};
  getrlimit(RLIMIT_STACK, &userStack);
  const uint64_t stack = std::min<uint64_t>(uint64_t(8) << 20, userStack.rlim_max);
  const uint64_t cap = (uint64_t(512) << 20) + uint64_t(hostsim::HardwareThreads() + 2) * (stack + (1u << 20));
  const Outcome run = Shadowfx({"--as=" + std::to_string(cap), "--stack=" + std::to_string(stack), "--",
                                SHADOWFX_CLI_PATH, "render", "big.png", "small.png", "-o", "out/", "--downsample",
                                "2", "--memory-limit", "64G"},
                               {}, "", "/usr/bin/prlimit");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), "shadowfx: big.png: the host cannot hold a 15000x15000 layer\n")
      << run.err;
  EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
  EXPECT_EQ(Files("out"), (std::map<std::string, std::string>{{"small.png", testcli::Slurp(work / "reference.png")}}));
#endif
}

TEST_F(CliMemory, AFrameOverTheLimitIsRefusedWithADownsampleThatFits) {
  shadowfx::RgbaImage layer;
  layer.width = 4000;
  layer.height = 3000;
  layer.pixels.assign(size_t(layer.width) * size_t(layer.height) * 4, 0);
  for (int32_t y = 1000; y < 2000; ++y)
    for (int32_t x = 1000; x < 3000; ++x) layer.Row(y)[size_t(x) * 4 + 3] = 255;
  Write("big.png", layer);
  Write("small.png", shadowfx::RgbaImage{40, 30, std::vector<uint8_t>(40 * 30 * 4, 255)});

  const Outcome refused = Shadowfx({"render", "big.png", "small.png", "-o", "out/", "--memory-limit", "200M"});
  EXPECT_EQ(refused.status, 1);
  // One line: what it needs (which depends on the machine's threads), then the way out.
  const std::string head = "shadowfx: big.png: needs ";
  const std::string middle = " of memory for its 4000x3000 pixels, more than the 200M that --memory-limit allows; --downsample ";
  const std::string tail = " would fit\n";
  // The batch's summary follows the line.
  const std::string first = refused.err.substr(0, refused.err.find('\n') + 1);
  const size_t at = first.find(middle);
  ASSERT_EQ(first.rfind(head, 0), 0u) << refused.err;
  ASSERT_NE(at, std::string::npos) << refused.err;
  ASSERT_GE(first.size(), at + middle.size() + tail.size());
  ASSERT_EQ(first.substr(first.size() - tail.size()), tail) << refused.err;
  const std::string factor = first.substr(at + middle.size(), first.size() - tail.size() - at - middle.size());
  ASSERT_FALSE(factor.empty());
  ASSERT_EQ(factor.find_first_not_of("0123456789"), std::string::npos) << factor;
  // The batch went on: the frame that fits was written.
  EXPECT_TRUE(std::filesystem::exists(work / "out/small.png"));
  EXPECT_FALSE(std::filesystem::exists(work / "out/big.png"));

  const Outcome fits = Shadowfx({"render", "big.png", "-o", "big-out.png", "--memory-limit", "200M",
                                 "--downsample", factor});
  EXPECT_EQ(fits.status, 0) << fits.err;
  if (std::stoi(factor) > 2) {
    const Outcome smaller = Shadowfx({"render", "big.png", "-o", "big-out2.png", "--memory-limit", "200M",
                                      "--downsample", std::to_string(std::stoi(factor) - 1)});
    EXPECT_EQ(smaller.status, 1);
  }
  // Frames that fit alone but not together all get their turn.
  const Outcome queued = Shadowfx({"render", "-j", "4", "small.png", "big.png", "-o", "queued/",
                                   "--memory-limit", "200M", "--downsample", factor});
  EXPECT_EQ(queued.status, 0) << queued.err;
  EXPECT_EQ(testcli::Slurp(work / "queued/big.png"), testcli::Slurp(work / "big-out.png"));
}

#if !defined(SHADOWFX_SANITIZED)
// Bytes from a size as the program prints it ("12M", "1.5G").
uint64_t SizeOf(const std::string& text) {
  const double v = std::stod(text);
  const char unit = text.back();
  const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
  return uint64_t(v * double(uint64_t(1) << shift));
}

// What a frame is estimated to need (as a refusal says) covers what its render takes above
// the program's own memory, whichever way the layer is read.
TEST_F(CliMemory, TheEstimateCoversWhatAFrameTakes) {
  // Made by the program: one started from this process counts this process's memory as
  // its own until it is under way, so this one stays small.
  ASSERT_EQ(Shadowfx({"sample", "big.png", "--size", "4000x3000"}).status, 0);
  ASSERT_EQ(Shadowfx({"sample", "tiny.png", "--size", "8x8"}).status, 0);
  const long baseKb = Shadowfx({"render", "tiny.png", "-o", "tiny-out.png"}).peakKb;
  const std::vector<std::vector<std::string>> cases = {
      {"--blur", "20"},
      {"--blur", "50", "--downsample", "3"},  // read whole, then reduced
      {"--blur", "5", "--downsample", "2", "--composite"},
      {"--composite", "--background", "102030"},
  };
  for (const auto& options : cases) {
    std::vector<std::string> args = {"render", "big.png", "-o", "out.png"};
    args.insert(args.end(), options.begin(), options.end());
    std::string what;
    for (const std::string& o : options) what.append(o).append(" ");
    SCOPED_TRACE(what);
    std::vector<std::string> refused = args;
    refused.insert(refused.end(), {"--memory-limit", "1K"});
    const Outcome estimate = Shadowfx(refused);
    const size_t at = estimate.err.find(": needs ");
    ASSERT_NE(at, std::string::npos) << estimate.err;
    const uint64_t need = SizeOf(estimate.err.substr(at + 8, estimate.err.find(' ', at + 8) - at - 8));
    const Outcome run = Shadowfx(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LE(uint64_t(run.peakKb - baseKb) * 1024, need) << estimate.err;
  }
}

// A large layer at --downsample is reduced as its rows are decoded: the frame's estimate and
// its peak follow the reduced layer's, as a layer of that size at full size has them, not
// the whole layer's, and the estimate still covers the peak.
TEST_F(CliMemory, AReducedFrameTakesTheMemoryOfTheReducedLayer) {
  auto layer = [](int32_t w, int32_t h) {
    shadowfx::RgbaImage image;
    image.width = w;
    image.height = h;
    image.pixels.assign(size_t(w) * size_t(h) * 4, 0);
    for (int32_t y = h / 8; y < h * 7 / 8; ++y)
      for (int32_t x = w / 6; x < w * 5 / 6; x += 3) image.Row(y)[size_t(x) * 4 + 3] = uint8_t(x + y);
    return image;
  };
  const int32_t width = 4400, height = 4000;
  const uint64_t decoded = uint64_t(width) * uint64_t(height) * 4;
  Write("big.png", layer(width, height));
  ASSERT_EQ(Shadowfx({"sample", "tiny.png", "--size", "8x8"}).status, 0);
  const long baseKb = Shadowfx({"render", "tiny.png", "-o", "tiny-out.png", "--downsample", "2"}).peakKb;
  // What a frame is estimated to need, and what it takes above the program's own memory.
  auto measure = [&](const std::string& input, const std::string& factor, uint64_t* need, uint64_t* peak) {
    const Outcome estimate =
        Shadowfx({"render", input, "-o", "out.png", "--downsample", factor, "--memory-limit", "1K"});
    const size_t at = estimate.err.find(": needs ");
    ASSERT_NE(at, std::string::npos) << estimate.err;
    *need = SizeOf(estimate.err.substr(at + 8, estimate.err.find(' ', at + 8) - at - 8));
    const Outcome run = Shadowfx({"render", input, "-o", "out.png", "--downsample", factor});
    ASSERT_EQ(run.status, 0) << run.err;
    *peak = uint64_t(std::max(0L, run.peakKb - baseKb)) * 1024;
    EXPECT_LE(*peak, *need) << estimate.err;
  };
  for (int32_t factor : {4, 16}) {
    SCOPED_TRACE(factor);
    Write("reduced.png", layer((width + factor - 1) / factor, (height + factor - 1) / factor));
    uint64_t need = 0, peak = 0, reducedNeed = 0, reducedPeak = 0;
    measure("big.png", std::to_string(factor), &need, &peak);
    measure("reduced.png", "1", &reducedNeed, &reducedPeak);
    EXPECT_LT(need, reducedNeed + decoded / 8);
    EXPECT_LT(peak, reducedPeak + decoded / 8);
  }
}

// Frames rendered many at a time stay within the limit together: nothing the threads
// freed stays with them.
TEST_F(CliMemory, ManyFramesAtATimeKeepToTheLimit) {
  ASSERT_EQ(Shadowfx({"sample", "layer.png", "--size", "1600x1200"}).status, 0);
  std::filesystem::create_directories(work / "frames");
  for (int i = 0; i < 24; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.png", i);
    std::filesystem::copy_file(work / "layer.png", work / "frames" / name);
  }
  ASSERT_EQ(Shadowfx({"sample", "tiny.png", "--size", "8x8"}).status, 0);
  const long baseKb = Shadowfx({"render", "tiny.png", "-o", "tiny-out.png", "--composite"}).peakKb;
  const Outcome run = Shadowfx({"render", "frames", "-o", "out/", "-j", "12", "--composite", "--blur", "20",
                                "--memory-limit", "120M"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LE(uint64_t(run.peakKb - baseKb) * 1024, uint64_t(120) << 20);
}
#endif

TEST_F(CliMemory, AFrameThatFitsAtNoDownsampleSaysSo) {
  Write("small.png", shadowfx::RgbaImage{40, 30, std::vector<uint8_t>(40 * 30 * 4, 255)});
  const Outcome refused = Shadowfx({"render", "small.png", "-o", "out.png", "--memory-limit", "1M"});
  EXPECT_EQ(refused.status, 1);
  const std::string tail = "more than the 1.0M that --memory-limit allows; no --downsample factor makes it fit\n";
  ASSERT_GE(refused.err.size(), tail.size()) << refused.err;
  EXPECT_EQ(refused.err.substr(refused.err.size() - tail.size()), tail) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(work / "out.png"));
}

TEST(ByteSize, SuffixesArePowersOf1024) {
  const struct {
    const char* text;
    uint64_t bytes;  // 0: refused
  } cases[] = {
      {"100", 100},      {"512K", 512u << 10}, {"512k", 512u << 10}, {"1.5M", 3u << 19},
      {"2G", 2ull << 30}, {"1T", 1ull << 40},   {"0", 0},             {"-1K", 0},
      {"1X", 0},         {"K", 0},             {"", 0},              {"1e3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t bytes = 0;
    EXPECT_EQ(shadowfx::ParseByteSize(c.text, &bytes), c.bytes != 0);
    if (c.bytes != 0) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
  EXPECT_EQ(shadowfx::FormatByteSize(512u << 20), "512M");
  EXPECT_EQ(shadowfx::FormatByteSize(uint64_t(7.9 * (1u << 30))), "7.9G");
}

TEST(MemoryBudget, AdmitsWhatFitsBesideWhatIsHeldAndMakesTheRestWait) {
  MemoryBudget budget(100, "--memory-limit");
  EXPECT_EQ(budget.Acquire(101), MemoryBudget::Admission::TooLarge);
  ASSERT_EQ(budget.Acquire(60), MemoryBudget::Admission::Admitted);
  ASSERT_EQ(budget.Acquire(40), MemoryBudget::Admission::Admitted);  // exactly full

  std::atomic<bool> admitted{false};
  std::thread waiting([&] {
    EXPECT_EQ(budget.Acquire(50), MemoryBudget::Admission::Admitted);
    admitted.store(true);
  });
  // Nothing has been released: it must still be waiting, however long it had.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(admitted.load());
  budget.Release(40);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(admitted.load());  // 60 + 50 is still more than 100
  budget.Release(60);
  waiting.join();
  EXPECT_TRUE(admitted.load());
  budget.Release(50);
  EXPECT_EQ(budget.Acquire(100), MemoryBudget::Admission::Admitted);
}

// A frame that waits for memory lends its thread: the frames that fit spread their work
// over it, rather than over as many threads as -j asked for.
TEST(MemoryBudget, AFrameWaitingLendsItsThreadToTheFramesThatFit) {
  const int threads = hostsim::HardwareThreads();
  if (threads < 2) GTEST_SKIP() << "one core";
  // Every thread of the pool held by a job of long pieces, until the test ends.
  std::mutex mutex;
  shadowfx_test::PoolOccupier occupier(threads);

  MemoryBudget budget(100, "--memory-limit");
  ASSERT_EQ(budget.Acquire(100), MemoryBudget::Admission::Admitted);
  std::atomic<std::thread::id> waiter{};
  std::thread waiting([&] {
    waiter.store(std::this_thread::get_id());
    EXPECT_EQ(budget.Acquire(50), MemoryBudget::Admission::Admitted);
  });
  while (waiter.load() == std::thread::id()) std::this_thread::yield();
  std::set<std::thread::id> ran;
  std::atomic<int> started{0};
  hostsim::RunPieces(4, 4, [&](int64_t) {
    started.fetch_add(1);
    // Each piece waits a while for another to start, so that one thread cannot take all.
    for (int i = 0; i < 400 && started.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lock(mutex);
    ran.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(ran.count(waiter.load()), 1u);
  budget.Release(100);
  waiting.join();
  budget.Release(50);
}

// What the system has, read from files of this test's own laid out as the kernel lays them.
TEST_F(CliMemory, TheSystemBudgetIsTheLowerOfAvailableMemoryAndWhatTheControlGroupsLeave) {
  const uint64_t kib = 1024, available = 8000000 * kib;
  auto put = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories((work / name).parent_path());
    std::ofstream(work / name) << text;
  };
  put("meminfo", "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n");
  struct Case {
    const char* name;
    std::string cgroup;                                  // /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> files;  // below the cgroup root
    uint64_t expected;
    const char* source;
  } cases[] = {
      {"no limit anywhere", "0::/user.slice/job\n",
       {{"user.slice/job/memory.max", "max\n"}, {"user.slice/job/memory.current", "1000\n"}}, available,
       "available memory"},
      {"a limit below what is available", "0::/user.slice/job\n",
       {{"user.slice/job/memory.max", "4294967296\n"}, {"user.slice/job/memory.current", "1073741824\n"}},
       uint64_t(3) << 30, "the control group's limit"},
      {"a parent's limit leaves less than the group's own", "0::/a/b\n",
       {{"a/b/memory.max", "4294967296\n"},
        {"a/b/memory.current", "1073741824\n"},
        {"a/memory.max", "2147483648\n"},
        {"a/memory.current", "1610612736\n"}},
       uint64_t(512) << 20, "the control group's limit"},
      {"a limit above what is available", "0::/big\n",
       {{"big/memory.max", "107374182400\n"}, {"big/memory.current", "0\n"}}, available, "available memory"},
      {"the first version's memory controller", "12:cpu:/x\n5:memory:/job\n",
       {{"memory/job/memory.limit_in_bytes", "1073741824\n"}, {"memory/job/memory.usage_in_bytes", "268435456\n"}},
       uint64_t(768) << 20, "the control group's limit"},
      {"the first version without a limit", "5:memory:/job\n",
       {{"memory/job/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/job/memory.usage_in_bytes", "268435456\n"}},
       available, "available memory"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = "cgroup" + std::to_string(index++);
    put(root + "/self", c.cgroup);
    for (const auto& [name, text] : c.files) put(root + "/fs/" + name, text);
    shadowfx::SystemMemoryFiles files;
    files.meminfo = At("meminfo");
    files.ownCgroup = At(root + "/self");
    files.cgroupRoot = At(root + "/fs");
    std::string source;
    EXPECT_EQ(shadowfx::SystemAvailableMemory(&source, files), c.expected);
    EXPECT_EQ(source, c.source);
  }
}

TEST(FrameMemory, AFileReadWholeCountsItsBytesUpToItsPixels) {
  // A far reduced preview: reading, with the file held whole, is the largest stage.
  shadowfx::FrameShape shape;
  shape.inputWidth = 4000;
  shape.inputHeight = 3000;
  shape.layerWidth = 40;
  shape.layerHeight = 30;
  shape.outputWidth = 60;
  shape.outputHeight = 50;
  const uint64_t stream = shadowfx::EstimateFramePeak(shape);
  const uint64_t pixels = uint64_t(4000) * 3000 * 4;
  struct Case {
    uint64_t fileBytes, counted;
  } cases[] = {
      {10u << 20, 10u << 20},
      {pixels, pixels},
      // Past its pixels and 16 MB a file is streamed, not held whole.
      {uint64_t(1) << 40, pixels + 3000 + (16u << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileBytes);
    shape.fileBytes = c.fileBytes;
    EXPECT_EQ(shadowfx::EstimateFramePeak(shape) - stream, c.counted);
  }
}

// The blocks a thread keeps for its next frame stay within its frame's grant, so that no
// memory is held that the budget counts for no one: another frame waits until the thread
// gives both back, and then finds nothing kept.
TEST_F(CliMemory, AThreadsKeptBlocksStayWithinItsGrant) {
  shadowfx::RgbaImage layer;
  layer.width = 1200;
  layer.height = 900;
  layer.pixels.assign(size_t(1200) * 900 * 4, 128);
  Write("layer.png", layer);
  shadowfx::MemoryBudget budget(uint64_t(1) << 40, "test");
  std::atomic<int> step{0};
  std::thread frames([&] {
    std::unique_ptr<hostsim::Module> module = hostsim::Module::Linked(FilterMain, PluginDataEntryFunction);
    hostsim::Host host;
    hostsim::Session session(host, *module);
    std::string cause;
    ASSERT_TRUE(shadowfx::StartEffect(session, &cause)) << cause;
    shadowfx::FrameJob job{At("layer.png"), At("out.png"), 0, session.DeclaredDefaults()};
    shadowfx::JobSettings settings;
    shadowfx::FrameSlot slot;
    EXPECT_EQ(shadowfx::RenderFrameJob(session, job, settings, budget, {}, &slot).status,
              shadowfx::FrameOutcome::Status::Done);
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    slot.Release();
  });
  while (step.load() != 1) std::this_thread::yield();
  EXPECT_GT(hostsim::KeptBlockBytes(), 0u) << "the first frame's blocks are kept for the next";
  std::atomic<bool> admitted{false};
  std::thread other([&] {
    EXPECT_EQ(budget.Acquire(uint64_t(1) << 40), MemoryBudget::Admission::Admitted);  // all of it
    admitted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(admitted.load()) << "the kept blocks' grant was given away";
  step = 2;
  frames.join();
  other.join();
  EXPECT_TRUE(admitted.load());
  EXPECT_EQ(hostsim::KeptBlockBytes(), 0u) << "blocks kept without their grant";
  budget.Release(uint64_t(1) << 40);
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(CliMemory, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
