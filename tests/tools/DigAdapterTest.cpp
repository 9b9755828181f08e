// The dig adapter whose start of dig cannot be set up (a file action that found no memory):
// dig is not started, so that nothing of it reaches the adapter's own standard output, and the
// adapter fails as it fails for a dig it cannot start.
#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DigAdapter, FailedStartSetUpStartsNothing) {
    REQUIRE_SANDBOX();
    hvtest::Sandbox box;
    // Its help, which dig prints on standard output without asking anything of the network.
    const auto r = box.run({std::string(HV_TEST_BIN_DIR) + "/HV_dig_failing_file_action", "-h"});
    EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
    EXPECT_EQ(r.err, "HV_dig: cannot run /usr/bin/dig: Cannot allocate memory\n");
    EXPECT_EQ(r.status, 127);
}

}  // namespace
