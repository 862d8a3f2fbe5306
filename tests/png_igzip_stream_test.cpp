// igzip's bytes must not depend on where its state lies. ISA-L 2.30's level-1 code, on a
// stream that starts without history, hashes bits 16 to 47 of the stream's address in place
// of the input's third byte; where the data uses that hash bucket, the matches differ. A loop
// inside one process keeps one address and passes, so each placement here is a process of
// its own (igzip_stream), and their streams must all be the same.
#include <gtest/gtest.h>

#if defined(IGZIP_STREAM_PATH)

#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_folder.h"

namespace {

// What the program prints, or "failed" when it did not end well; its files go to folder.
std::string RunStream(const std::filesystem::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), IGZIP_STREAM_PATH);
  const testsupport::Outcome run = testsupport::RunProgram(folder, folder, args, {});
  return run.status == 0 ? run.out : "failed";
}

// The bucket the faulty hash gives a stream at `address`: the CRC-32C instruction's value of
// the address's bits 16 to 47, within level 1's table.
uint32_t BucketOf(uint64_t address) {
  uint32_t crc = 0;
  const uint32_t word = uint32_t(address >> 16);
  for (int i = 0; i < 4; ++i) {
    crc ^= (word >> (8 * i)) & 0xFF;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0x82F63B78u : 0);
  }
  return crc & (IGZIP_LVL1_HASH_SIZE - 1);
}

TEST(IgzipStream, TheBytesAreTheSameWhereverItsStateLies) {
  const shadowfx_test::TempFolder folder("igzip_stream");
  ASSERT_FALSE(folder.path().empty());
  const std::string want = RunStream(folder.path(), {"heap", "1"});
  ASSERT_NE(want, "failed");
  // A sweep of alignments in a part of the address space that programs leave free: within a
  // page, a page, 64 KB, 2 MB, 1 GB and more.
  const uint64_t base = 0x3a0000000000ull;
  std::vector<uint64_t> addresses = {base,           base + 0x10,        base + 0x40,   base + 0x4c0,
                                     base + 0x1000,  base + 0x10000,     base + 0x200000, base + 0x40000000,
                                     base + 0x12345670, 0x3b4000000000ull + 0x8010};
  // And the addresses whose faulty bucket is the one rows of zeros use (0, that of four zero
  // bytes), so that such a fault shows on every run: three of them, at other page offsets.
  for (uint64_t slot = base >> 16; addresses.size() < 13; ++slot)
    if (BucketOf(slot << 16) == 0) addresses.push_back((slot << 16) + 0x4c0 * (addresses.size() - 10));
  int placed = 0;
  for (const uint64_t address : addresses) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
    SCOPED_TRACE(text);
    const std::string got = RunStream(folder.path(), {text, "1"});
    if (got == "unavailable\n") continue;
    ++placed;
    EXPECT_EQ(got, want);
  }
  EXPECT_GE(placed, int(addresses.size()) - 2) << "too few addresses were free";
  // And where the system puts it, on several threads (each with a state of its own), in
  // processes of their own.
  for (int run = 0; run < 12; ++run) EXPECT_EQ(RunStream(folder.path(), {"heap", "4"}), want) << "run " << run;
}

}  // namespace

#else

TEST(IgzipStream, NeedsThePngLibrary) { GTEST_SKIP() << "the PNG library is not part of this build"; }

#endif
