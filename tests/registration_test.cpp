/*
 * Checks how the module describes its effect to a host, and that running out of memory on the way
 * is handled. The tests hand PluginDataEntryFunction a Seen together with the Record callback,
 * which copies what it is told into that Seen and returns the code stored there. The global
 * operator new and delete are replaced for the whole program, so allocations can be counted and a
 * chosen one refused. The last test goes through the simulated host instead of calling the
 * function directly.
 */
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "support/module_fixture.h"

// Counts live allocations and refuses the nth one on request, to show that building the
// description cannot leak or escape as an exception.
namespace {
// Counts down to the allocation to refuse; 0 refuses none.
int gRefuseAt = 0;
// Covers the whole program, so only a difference between two readings means anything.
long gLive = 0;
}  // namespace

// These are the replaceable allocation functions themselves; free pairs with their malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // With 3, two allocations pass and the third throws. The counter is then 0, so later ones pass
  // again.
  if (gRefuseAt > 0 && --gRefuseAt == 0) throw std::bad_alloc();
  // malloc(0) may return null, which would look like a failure here.
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  ++gLive;
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) --gLive;
  std::free(p);
}
// Forwards, so that a block is counted down once.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

struct Seen {
  char copies[4][128] = {};
  std::vector<std::string> texts() const { return {copies[0], copies[1], copies[2], copies[3]}; }
  void* hostRef;
  uint32_t kind;
  int32_t n1, n2;
  uint32_t options;
  int calls = 0;
  ErrCode result = 0;
};

ErrCode Record(void* hostRef, const char* nameKey, const char* matchName, const char* categoryKey,
               const char* entryPoint, uint32_t kind, int32_t n1, int32_t n2, uint32_t options) {
  Seen* s = static_cast<Seen*>(hostRef);
  ++s->calls;
  s->hostRef = hostRef;
  // Copied without allocating, so only the module's own allocations are counted.
  const char* texts[4] = {nameKey, matchName, categoryKey, entryPoint};
  // Longer texts are cut to 127 characters and stay terminated.
  for (int i = 0; i < 4; ++i) std::snprintf(s->copies[i], sizeof s->copies[i], "%s", texts[i]);
  s->kind = kind;
  s->n1 = n1;
  s->n2 = n2;
  s->options = options;
  return s->result;
}

TEST(Registration, DescribesTheEffectInOneCall) {
  Seen seen;
  EXPECT_EQ(PluginDataEntryFunction(&seen, Record), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.hostRef, &seen);
  const std::vector<std::string> texts = {
      "$$$/CN/Effect/Name/PixmereDropShadow=Pixmere Drop Shadow", "ZEFO LMX Drop Shadow",
      "$$$/Vistrel/FiltersAndEffects/Category/PixmereLayerEffects=Pixmere Layer Effects", "FilterMain"};
  EXPECT_EQ(seen.texts(), texts);
  EXPECT_EQ(seen.kind, 0x65464B54u);
  EXPECT_EQ(seen.n1, 13);
  EXPECT_EQ(seen.n2, 23);
  EXPECT_EQ(seen.options, 0u);
}

TEST(Registration, PassesTheHostsCodeBack) {
  Seen seen;
  seen.result = 5;
  EXPECT_EQ(PluginDataEntryFunction(&seen, Record), 5);
  EXPECT_EQ(seen.calls, 1);
}

TEST(Registration, KeepsNothingBetweenCalls) {
  Seen first, second;
  ASSERT_EQ(PluginDataEntryFunction(&first, Record), 0);
  ASSERT_EQ(PluginDataEntryFunction(&second, Record), 0);
  EXPECT_EQ(first.texts(), second.texts());
  EXPECT_EQ(second.calls, 1);
}

TEST(Registration, RefusedMemoryIsReportedAndLeaksNothing) {
  int refusals = 0;
  for (int n = 1; n < 64; ++n) {
    Seen seen;
    // Read after seen is built and before the call, so the difference belongs to the call alone.
    const long before = gLive;
    gRefuseAt = n;
    const ErrCode err = PluginDataEntryFunction(&seen, Record);
    // 0 means the nth allocation was reached. A value still above 0 means the call needed fewer
    // than n, so each one has had its turn and the loop can end.
    const bool refused = gRefuseAt == 0;
    // Disarmed before the checks, which may allocate themselves.
    gRefuseAt = 0;
    EXPECT_EQ(gLive, before) << n;
    if (!refused) break;
    ++refusals;
    EXPECT_EQ(err, 4) << n;
    EXPECT_EQ(seen.calls, 0) << n;
  }
  // Fails if no allocation was refused, when the loop would have proved nothing.
  EXPECT_GT(refusals, 0);
}

using RegistrationSession = ModuleTest;

TEST_F(RegistrationSession, ThroughTheHost) {
  std::vector<hostsim::Registration> regs;
  ASSERT_EQ(session.Register(&regs), 0);
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].matchName, "ZEFO LMX Drop Shadow");
  EXPECT_EQ(regs[0].entryPoint, "FilterMain");
  host.FailNth(hostsim::Callback::RegisterEffect, 1, 5);
  EXPECT_EQ(session.Register(&regs), 5);
}

}  // namespace
