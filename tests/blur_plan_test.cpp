/*
 * Tests the arithmetic that turns blur settings into a radius, gain and normaliser, and the plan
 * that splits a span into runs. Fixed cases pin the rounding and limits, and the scalar formulas
 * are also compared with reference versions over many inputs. For plans, a small simulation
 * replays the runs step by step and checks that each one reads just the samples inside the span,
 * so a wrong count shows up at a definite position.
 */
#include "module/blur/blur_plan.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "tests/support/reference_blur.h"

namespace {

TEST(BlurRadius, RoundsUpFromTwoSixtyFifthsAndClamps) {
  struct Case {
    Fixed blur;
    int32_t r;
  } cases[] = {
      {0, 2},          {-65536, 2},     {65536, 2},      {65537, 2},       {131072, 2},
      {131073, 2},     {131074, 3},     {196608, 3},     {196609, 3},      {196610, 4},
      {3211264, 49},   {3211265, 49},   {3211266, 50},   {3276800, 50},    {3276802, 50},
      {6553600, 50},   {INT32_MIN, 2},
      // The sum is 32-bit: at the very top it wraps to the smallest radius.
      {INT32_MAX, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(BlurRadius(c.blur), c.r) << c.blur;
}

TEST(BlurRadius, MatchesReferenceOnRandomSizes) {
  std::mt19937 rng(11);
  // Runs from -16 to 60 in whole units, past both ends of the 2..50 limit.
  std::uniform_int_distribution<int32_t> any(-(1 << 20), 60 << 16);
  for (int i = 0; i < 100000; ++i) {
    const int32_t v = any(rng);
    ASSERT_EQ(BlurRadius(v), ref::BlurRadius(v)) << v;
  }
}

TEST(BlurGain, OnePlusIntensityOverHundred) {
  struct Case {
    Fixed intensity;
    int32_t gain;
  } cases[] = {
      {0, 65536},           {1, 65536},          {99, 65536},   {100, 65537},
      {100 << 16, 131072},  {600 << 16, 458752}, {-99, 65536},  {-100, 65535},
      {(50 << 16) + 3, 98304},
  };
  for (const Case& c : cases) EXPECT_EQ(BlurGain(c.intensity), c.gain) << c.intensity;
  std::mt19937 rng(12);
  std::uniform_int_distribution<int32_t> any(-(700 << 16), 700 << 16);
  for (int i = 0; i < 100000; ++i) {
    const int32_t v = any(rng);
    ASSERT_EQ(BlurGain(v), ref::BlurGain(v)) << v;
  }
}

TEST(BlurNormaliser, GainSixteenthsOverRadiusSquaredRounded) {
  struct Case {
    int32_t gain, r, n;
  } cases[] = {
      {65536, 2, 262144}, {65536, 3, 116508},  {65536, 5, 41943}, {65536, 10, 10486},
      {65536, 50, 419},   {458752, 50, 2936},  {131072, 5, 83886}, {131072, 2, 524288},
      {458752, 2, 1835008},
  };
  for (const Case& c : cases) EXPECT_EQ(BlurNormaliser(c.gain, c.r), c.n) << c.gain << " " << c.r;
  for (int32_t r = 2; r <= 50; ++r) {
    for (int32_t gain = 65536; gain <= 458752; gain += 97) {
      ASSERT_EQ(BlurNormaliser(gain, r), ref::Normaliser(gain, r)) << gain << " " << r;
    }
  }
}

BlurPlan Plan(int32_t start, int32_t end, int32_t r, int32_t gain = 65536) {
  BlurPlan p;
  std::memset(&p, 0xA5, sizeof p);  // every field must be written
  MakeBlurPlan(start, end, r, gain, &p);
  return p;
}

TEST(MakeBlurPlan, CountsForEachKindOfSpan) {
  struct Case {
    int32_t start, end, r;
    // The initialisers follow this field order, with leadCentre ahead of lead, although a walk
    // performs the lead run first.
    BlurPlan want;  // prerollLead, prerollIdle, leadCentre, lead, gapBefore, middle, centreTrail
  } cases[] = {
      {0, 1, 2, {1, 0, 0, 0, 1, 0, 0, 262144, true}},
      {0, 2, 5, {2, 2, 0, 0, 1, 1, 0, 41943, true}},
      {0, 5, 5, {4, 0, 0, 1, 0, 4, 0, 41943, true}},
      {0, 7, 5, {4, 0, 2, 1, 0, 3, 1, 41943, true}},
      {0, 10, 5, {4, 0, 5, 1, 0, 0, 4, 41943, true}},
      {0, 11, 5, {4, 0, 5, 1, 0, 1, 4, 41943, false}},
      {0, 100, 50, {49, 0, 50, 1, 0, 0, 49, 419, true}},
      {0, 101, 50, {49, 0, 50, 1, 0, 1, 49, 419, false}},
      {0, 1000, 3, {2, 0, 3, 1, 0, 994, 2, 116508, false}},
      // Only the length counts.
      {-7, 4, 5, {4, 0, 5, 1, 0, 1, 4, 41943, false}},
      {300, 302, 5, {2, 2, 0, 0, 1, 1, 0, 41943, true}},
  };
  // Span 0..7 with r 5 shows the split. Positions -4 to -1 read only the lead, samples 0 to 3.
  // Position 0 reads lead 4 alone, 1 and 2 read lead and centre, 3 to 5 only the centre, and 6
  // reads centre 5 and trail 0. That gives 4 pre-roll steps, then runs of 1, 2, 3 and 1.
  for (const Case& c : cases) {
    const BlurPlan p = Plan(c.start, c.end, c.r);
    SCOPED_TRACE(testing::Message() << "span " << c.start << ".." << c.end << " r " << c.r);
    EXPECT_EQ(p.prerollLead, c.want.prerollLead);
    EXPECT_EQ(p.prerollIdle, c.want.prerollIdle);
    EXPECT_EQ(p.leadCentreCount, c.want.leadCentreCount);
    EXPECT_EQ(p.leadCount, c.want.leadCount);
    EXPECT_EQ(p.gapBeforeCount, c.want.gapBeforeCount);
    EXPECT_EQ(p.middleCount, c.want.middleCount);
    EXPECT_EQ(p.centreTrailCount, c.want.centreTrailCount);
    EXPECT_EQ(p.normaliser, c.want.normaliser);
    EXPECT_EQ(p.wideKernel, c.want.wideKernel);
  }
}

TEST(MakeBlurPlan, NormaliserFollowsGain) {
  EXPECT_EQ(Plan(0, 30, 50, 458752).normaliser, 2936);
  EXPECT_EQ(Plan(0, 30, 5, 131072).normaliser, 83886);
}

// Separate bits, so a run's taps can be combined in one mask.
enum Tap { kLead = 1, kCentre = 2, kTrail = 4 };

// Walks the runs as the passes do and checks that the step for every position p, pre-roll
// included, reads exactly the taps p-1+r, p-1, p-1-r that lie inside the span.
void WalkPlan(const BlurPlan& plan, int32_t m, int32_t r) {
  // Each tap has its own cursor that moves only when it is read, so one run that is too long or
  // too short puts later reads on the wrong sample.
  int32_t lead = 0, centre = 0, trail = 0;
  int32_t p = -r + 1;
  auto step = [&](int taps, bool emits) {
    std::set<int32_t> read;
    if (taps & kLead) read.insert(lead++);
    if (taps & kCentre) read.insert(centre++);
    if (taps & kTrail) read.insert(trail++);
    std::set<int32_t> inside;
    for (int32_t t : {p - 1 + r, p - 1, p - 1 - r}) {
      if (t >= 0 && t < m) inside.insert(t);
    }
    // A failed assertion leaves only this lambda, so the walk goes on and the calling test has to
    // look for the failure itself.
    ASSERT_EQ(read, inside) << "position " << p;
    ASSERT_EQ(emits, p >= 0) << "position " << p;
    ++p;
  };
  auto run = [&](int32_t count, int taps, bool emits) {
    for (int32_t i = 0; i < count; ++i) step(taps, emits);
  };
  run(plan.prerollLead, kLead, false);
  run(plan.prerollIdle, 0, false);
  run(plan.leadCount, kLead, true);
  run(plan.leadCentreCount, kLead | kCentre, true);
  run(plan.gapBeforeCount, 0, true);
  // The middle run means different things in the two passes: in a wide plan both outer taps lie
  // outside the span, in a narrow one all three lie inside.
  run(plan.middleCount, plan.wideKernel ? kCentre : (kLead | kCentre | kTrail), true);
  run(plan.centreTrailCount, kCentre | kTrail, true);
  EXPECT_EQ(p, m);
}

TEST(MakeBlurPlan, EveryRunReadsExactlyTheTapsInsideTheSpan) {
  for (int32_t r = 2; r <= 50; ++r) {
    for (int32_t m = 1; m <= 120; ++m) {
      SCOPED_TRACE(testing::Message() << "m " << m << " r " << r);
      const BlurPlan p = Plan(0, m, r);
      // The boundary belongs to the wide pass: with r 2, a span of 4 is wide and a span of 5 is
      // narrow.
      EXPECT_EQ(p.wideKernel, 2 * r >= m);
      for (int32_t c : {p.prerollLead, p.prerollIdle, p.leadCount, p.leadCentreCount,
                        p.gapBeforeCount, p.middleCount, p.centreTrailCount}) {
        ASSERT_GE(c, 0);
      }
      // The pre-roll covers positions -r + 1 to -1, which is r - 1 steps, whether or not the span
      // has a sample for each.
      EXPECT_EQ(p.prerollLead + p.prerollIdle, r - 1);
      EXPECT_EQ(p.leadCount + p.leadCentreCount + p.gapBeforeCount + p.middleCount +
                    p.centreTrailCount,
                m);
      // The narrow passes have no idle pre-roll and no gap run.
      if (!p.wideKernel) {
        EXPECT_EQ(p.prerollIdle + p.gapBeforeCount, 0);
      }
      WalkPlan(p, m, r);
      // Stops at the first bad span instead of repeating the failure for thousands of others.
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
