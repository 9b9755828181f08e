#include "blackbox/Sandbox.hpp"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

const std::string probe = std::string(HV_TEST_BIN_DIR) + "/signal_probe";

// The handler stops the native command at once (no wait for it), prints the word and
// ends with status 1. The signal comes once the command runs: the probe prints its process
// group after the start, and a command with a trap says when the trap is set.
TEST(Signals, TerminationStopsTheRunningCommand) {
    hvtest::TempDir dir;
    const std::string trapped = dir.file("trapped");
    struct Case {
        std::vector<std::string> argv;
        std::optional<hvtest::SignalWhen> when;
        std::string word;
    } const cases[] = {
        {{probe, "sleep 300"}, hvtest::SignalWhen::printed(SIGTERM, "\n"), "Terminated\n"},
        // A command that ignores SIGTERM must not hold the handler up either.
        {{probe, "trap '' TERM; : >" + trapped + "; sleep 300; sleep 300"}, hvtest::SignalWhen{SIGTERM, "\n", "", trapped},
         "Terminated\n"},
        {{probe, "sleep 300", "abort"}, std::nullopt, "Aborted\n"},
    };
    for (const auto& c : cases) {
        hvtest::RunOptions options;
        options.argv = c.argv;
        options.signal_when = c.when;
        hvtest::RunResult result = hvtest::run_plain(options);
        // The run's limit lies far below the command's 300 s: a handler that waited for the
        // command would be killed there.
        ASSERT_FALSE(result.timed_out) << c.word;
        EXPECT_EQ(result.status, 1) << c.word;
        EXPECT_EQ(result.err, c.word);
        pid_t group = std::stoi(result.out);
        EXPECT_FALSE(hvtest::group_alive(group)) << "the command's process group is still alive";
    }
}

}  // namespace
