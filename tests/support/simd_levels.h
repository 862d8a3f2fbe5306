// Checks held on every instruction set the kernels can run on.
#pragma once

#include <gtest/gtest.h>

#include "module/simd/simd_dispatch.h"

namespace testhost {

// Runs check once per level this machine has, with that level forced; stops at the first
// fatal failure so one broken level does not bury the report under repeats.
template <typename Check>
void OnEveryLevel(Check check) {
  for (const SimdLevel level : kAllSimdLevels) {
    if (!SimdLevelAvailable(level)) continue;
    ScopedSimdLevel forced(level);
    SCOPED_TRACE(SimdLevelName(level));
    ASSERT_EQ(ActiveSimdLevel(), level);
    check();
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace testhost
