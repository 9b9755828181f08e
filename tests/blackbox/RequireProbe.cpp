// A test that cannot get what it needs, for the test of HV_REQUIRE: it skips, or fails in CI.
#include "blackbox/Require.hpp"

#include <cstdio>

TEST(Probe, NeedsWhatIsMissing) {
    HV_REQUIRE(false, "needs a unicorn");
    std::puts("ran on");
}
