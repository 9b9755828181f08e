#include "blackbox/Sandbox.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::chrono_literals;

const std::string probe = std::string(HV_TEST_BIN_DIR) + "/watchdog_probe";

// The watchdog is stopped while far more changes are told than its channel holds. Continued
// while a change waits for room, it loses none: once the listing process has gone it kills
// the one group still listed and no other (a lost unlisting would have it kill group 1, a lost
// listing spare group 3). Never continued, it is retired after a short wait, before it can act
// on its list: it kills nothing, and tools still run without it.
TEST(ToolWatchdog, NoChangeIsLostWhileItLives) {
    struct Case {
        std::string mode;
        std::string report;
    } const cases[] = {
        {"continued", "watchdog kept\n1 kept\n2 kept\n3 killed\n"},
        {"retired", "watchdog retired and reaped\na tool ran\n1 kept\n2 kept\n3 kept\n"},
    };
    for (const Case& c : cases) {
        hvtest::RunOptions options;
        options.argv = {probe, c.mode};
        options.timeout = hvtest::hang_limit(20s);
        const hvtest::RunResult r = hvtest::run_plain(options);
        EXPECT_FALSE(r.timed_out) << c.mode;
        EXPECT_EQ(r.status, 0) << c.mode << "\n" << r.err;
        EXPECT_EQ(r.out, c.report) << c.mode;
        EXPECT_EQ(r.err, "") << c.mode;
    }
}

}  // namespace
