/*
 * Drives the module through its single entry point, FilterMain, and checks what each command
 * writes to the simulated host's in and out blocks. Global setup must come first: it stores the
 * handle that holds the string table, and about, parameter setup and setdown refuse to run without
 * it. The simulated host counts live tables and handles, so the tests also show that failed setup
 * and setdown leave nothing behind.
 */
#include <cstring>
#include <string>
#include <vector>

#include "module/common/global_data.h"
#include "module/common/string_table.h"
#include "support/module_fixture.h"

namespace {

// The message as the module writes it, with the #{...} marks still in place; ShowText later turns
// them into line breaks and an apostrophe.
const char kAbout[] =
    "Pixmere Drop Shadow, v1.2#{cr}#{cr}#{cr}#{cr}Recreates Pixmere#{rsquo}s Drop Shadow layer effect.";

using DispatchTest = ModuleTest;

TEST_F(DispatchTest, CommandsWithoutHandlerReturnZeroAndTouchNothing) {
  for (int32_t cmd : {2, 5, 6, 7, 8, 9, 12, 13, 100, 0x7fffffff, -1, -11, INT32_MIN}) {
    InData in;
    OutData out;
    // Two different nonzero fills, so that a stray write to either block, even of zero, shows up
    // against the copy.
    std::memset(&in, 0x5a, sizeof in);
    std::memset(&out, 0xa5, sizeof out);
    InData inCopy = in;
    OutData outCopy = out;
    EXPECT_EQ(FilterMain(cmd, &in, &out, nullptr, nullptr, nullptr), 0) << cmd;
    EXPECT_EQ(std::memcmp(&in, &inCopy, sizeof in), 0) << cmd;
    EXPECT_EQ(std::memcmp(&out, &outCopy, sizeof out), 0) << cmd;
  }
}

TEST_F(DispatchTest, GlobalSetupReportsFlagsVersionAndKeepsTheTable) {
  // The bit set here is part of the expected 0x200201, so setup must not lose it.
  host.out.flags = 0x1;
  ASSERT_EQ(Call(CmdGlobalSetup), 0);
  EXPECT_EQ(host.out.flags, 0x200201u);
  EXPECT_EQ(host.out.flags2, 0x8000000u);
  EXPECT_EQ(host.out.version, 0x90601u);
  ASSERT_NE(host.out.globalData, nullptr);
  EXPECT_EQ(host.in.globalData, host.out.globalData);
  EXPECT_EQ(host.lastDescriptor, &gStringTableDescriptor);
  EXPECT_EQ(host.LiveStringTables(), 1);
  EXPECT_EQ(host.LiveHandles(), 1);
  const GlobalData* g = GlobalDataOf(&host.in);
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(host.in.StringTableGet(g->stringTable, StrBlur, 0, 0), "Blur");
}

TEST_F(DispatchTest, GlobalSetupFailuresReleaseAndReport) {
  struct Case {
    hostsim::Callback fails;
    ErrCode hostCode;
    ErrCode expected;
  };
  // A failed table creation passes the host's code through (9 stays 9), while a refused handle
  // gives 4 whatever the host said (1 becomes 4).
  for (const Case& c : {Case{hostsim::Callback::StringTableCreate, 9, 9},
                        Case{hostsim::Callback::NewHandle, 1, 4}}) {
    hostsim::Host h;
    // Only compared here; being non-null, it reveals a failed setup that clears the fields as well
    // as one that stores a handle.
    HostHandle sentinel = reinterpret_cast<HostHandle>(0x1234);
    h.in.globalData = sentinel;
    h.out.globalData = sentinel;
    h.FailNth(c.fails, 1, c.hostCode);
    EXPECT_EQ(FilterMain(CmdGlobalSetup, &h.in, &h.out, nullptr, nullptr, nullptr), c.expected);
    EXPECT_EQ(h.out.flags, kOutFlagShowMessage);
    EXPECT_STREQ(h.out.message, "Pixmere Drop Shadow could not be initialized.");
    EXPECT_EQ(h.in.globalData, sentinel);
    EXPECT_EQ(h.out.globalData, sentinel);
    EXPECT_EQ(h.out.version, 0u);
    EXPECT_EQ(h.LiveStringTables(), 0);
    EXPECT_EQ(h.LiveHandles(), 0);
  }
}

TEST_F(DispatchTest, SetdownReleasesEverything) {
  SetUpGlobal();
  // Makes the out field non-null first, so the null check below proves that setdown cleared it.
  host.out.globalData = host.in.globalData;
  host.releaseLog.clear();
  ASSERT_EQ(Call(CmdGlobalSetdown), 0);
  EXPECT_EQ(host.in.globalData, nullptr);
  EXPECT_EQ(host.out.globalData, nullptr);
  EXPECT_EQ(host.LiveStringTables(), 0);
  EXPECT_TRUE(host.NothingLive());
  // The table first, then the handle that holds it.
  using R = hostsim::Host::Resource;
  const std::vector<hostsim::Host::ReleaseCall> order = {{R::StringTable, 1}, {R::Handle, 1}};
  EXPECT_EQ(host.releaseLog, order);
}

TEST_F(DispatchTest, AboutFormatsTheVersion) {
  SetUpGlobal();
  host.out.flags = 0;
  ASSERT_EQ(Call(CmdAbout), 0);
  EXPECT_STREQ(host.out.message, kAbout);
  EXPECT_EQ(host.out.flags, 0u);
  EXPECT_EQ(hostsim::Host::ShowText(host.out.message, 2026),
            "Pixmere Drop Shadow, v1.2\n\n\n\nRecreates Pixmere\u2019s Drop Shadow layer effect.");
}

// A translation serves as a format only with exactly two %ld, and %% is allowed beside them. With
// one %ld, or with %s or %n, it is shown unformatted.
TEST_F(DispatchTest, AboutTranslationsAreFormattedOnlyWithTheTwoVersions) {
  struct Case {
    const char* translation;
    const char* shown;
  };
  const Case cases[] = {
      {"Schatten v%ld.%ld", "Schatten v1.2"},
      {"100%% v%ld.%ld", "100% v1.2"},
      {"Schatten %s v%ld.%ld", "Schatten %s v%ld.%ld"},
      {"v%ld %n", "v%ld %n"},
      {"only %ld", "only %ld"},
      {"trailing %", "trailing %"},
  };
  SetUpGlobal();
  for (const Case& c : cases) {
    host.translations[StrAbout] = c.translation;
    ASSERT_EQ(Call(CmdAbout), 0);
    EXPECT_STREQ(host.out.message, c.shown) << c.translation;
  }
}

TEST_F(DispatchTest, AboutIsCutToTheMessageBuffer) {
  SetUpGlobal();
  host.translations[StrAbout] = std::string(1000, 'x') + " v%ld.%ld";
  // A pattern that an overlong message must not disturb.
  std::memset(&host.out.flags2, 0x77, sizeof host.out.flags2);
  ASSERT_EQ(Call(CmdAbout), 0);
  EXPECT_EQ(std::strlen(host.out.message), size_t(kMessageBytes - 1));
  EXPECT_EQ(host.out.flags2, 0x77777777u);
  EXPECT_TRUE(host.OutGuardIntact());
}

TEST_F(DispatchTest, CommandsNeedingGlobalDataRefuseWithoutIt) {
  // SetUpGlobal is not called here, so each command finds no global data.
  for (int32_t cmd : {int32_t(CmdAbout), int32_t(CmdParamsSetup), int32_t(CmdGlobalSetdown)}) {
    EXPECT_EQ(Call(cmd), kErrBadState) << cmd;
  }
  EXPECT_TRUE(host.params.empty());
  EXPECT_EQ(host.out.paramCount, 0);
}

}  // namespace
