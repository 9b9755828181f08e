#include "blackbox/Sandbox.hpp"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <string>

namespace {

const std::string probe = std::string(HV_TEST_BIN_DIR) + "/signal_probe";

// The handler stops the native command at once (no wait for it), prints the word and
// ends with status 1.
TEST(Signals, TerminationStopsTheRunningCommand) {
    struct Case {
        int signal;
        std::vector<std::string> argv;
        std::string word;
    } const cases[] = {
        {SIGTERM, {probe, "sleep 30"}, "Terminated\n"},
        // A command that ignores SIGTERM must not hold the handler up either.
        {SIGTERM, {probe, "trap '' TERM; sleep 30; sleep 30"}, "Terminated\n"},
        {0, {probe, "sleep 30", "abort"}, "Aborted\n"},
    };
    for (const auto& c : cases) {
        hvtest::RunOptions options;
        options.argv = c.argv;
        options.timeout = std::chrono::seconds(15);
        if (c.signal != 0) {
            options.signal_after = {c.signal, std::chrono::milliseconds(500)};
        }
        hvtest::RunResult result = hvtest::run_plain(options);
        ASSERT_FALSE(result.timed_out) << c.word;
        EXPECT_EQ(result.status, 1) << c.word;
        EXPECT_EQ(result.err, c.word);
        EXPECT_LT(result.elapsed, std::chrono::seconds(5)) << c.word;
        pid_t group = std::stoi(result.out);
        EXPECT_FALSE(hvtest::group_alive(group)) << "the command's process group is still alive";
    }
}

}  // namespace
