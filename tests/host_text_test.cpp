// The module's texts through a host that writes whatever it is handed: nothing may land
// past the destination, and a '%' from outside is never read as a conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/common/host_text.h"
#include "hostsim/host.h"

namespace {

// Differs from zero and from all characters in the texts below, so both stray text and a stray
// terminator change a byte filled with it.
constexpr char kGuard = 0x5A;
constexpr size_t kGuardBytes = 1100;  // more than the longest text below

TEST(HostText, NothingPastTheDestinationAndCutAtACharacter) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string eAcute = "\xC3\xA9";
  // A capacity of 32 holds 31 bytes and the terminator. 30 letters and a two-byte character need
  // 32, so the character goes as a whole; 28 letters and a three-byte one are 31 and fit. A "%%"
  // counts as the one byte it becomes: 252 + 2 + 1 = 255. A text with a conversion other than the
  // two numbers comes back unformatted.
  struct Case {
    int32_t capacity;
    bool versions;  // PutVersionText with 1 and 2, else PutText
    std::string text;
    std::string want;
  } cases[] = {
      {32, false, std::string(40, 'n'), std::string(31, 'n')},
      {32, false, std::string(31, 'n'), std::string(31, 'n')},
      {32, false, std::string(30, 'a') + eAcute, std::string(30, 'a')},
      {32, false, std::string(29, 'a') + euro, std::string(29, 'a')},
      {32, false, std::string(28, 'a') + euro, std::string(28, 'a') + euro},
      {256, false, "Plus de m\xC3\xA9moire : 100% %s %d %n", "Plus de m\xC3\xA9moire : 100% %s %d %n"},
      {256, false, std::string(300, 'x'), std::string(255, 'x')},
      {256, true, "v%ld.%ld", "v1.2"},
      {256, true, "100%% v%ld.%ld", "100% v1.2"},
      {256, true, "%s v%ld.%ld", "%s v%ld.%ld"},
      {256, true, std::string(1000, 'x') + " v%ld.%ld", std::string(255, 'x')},
      {256, true, std::string(250, 'x') + " v%ld.%ld", std::string(250, 'x') + " v1.2"},
      {256, true, std::string(251, 'x') + " v%ld.%ld", std::string(251, 'x') + " v1."},
      {256, true, std::string(252, 'x') + eAcute + "%%" + " v%ld.%ld", std::string(252, 'x') + eAcute + "%"},
      {256, true, std::string(254, 'x') + eAcute + " v%ld.%ld", std::string(254, 'x')},
      {1, true, "v%ld.%ld", ""},
      {1, false, "abc", ""},
  };
  hostsim::Host host;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", " << c.text.size() << " bytes: "
                                    << c.text.substr(0, 40));
    // The buffer really is longer than the capacity passed on, so an overrun lands in memory the
    // test owns and can be compared.
    std::vector<char> buf(size_t(c.capacity) + kGuardBytes, kGuard);
    if (c.versions) {
      PutVersionText(host.in.utils, buf.data(), c.capacity, c.text.c_str(), 1L, 2L);
    } else {
      PutText(host.in.utils, buf.data(), c.capacity, c.text.c_str());
    }
    EXPECT_EQ(std::string(buf.data()), c.want);
    EXPECT_EQ(std::vector<char>(buf.begin() + c.capacity, buf.end()), std::vector<char>(kGuardBytes, kGuard));
  }
}

TEST(HostText, NoRoomWritesNothing) {
  // With a capacity of 0 there is no room even for a terminator, so the single byte has to survive
  // both calls.
  hostsim::Host host;
  char untouched = kGuard;
  PutText(host.in.utils, &untouched, 0, "abc");
  PutVersionText(host.in.utils, &untouched, 0, "v%ld.%ld", 1L, 2L);
  EXPECT_EQ(untouched, kGuard);
}

}  // namespace
