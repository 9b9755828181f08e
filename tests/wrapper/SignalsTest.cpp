#include "blackbox/Sandbox.hpp"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>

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

// Ctrl-C, a hang-up and quit stop the command's whole group too, then end the process by
// the same signal, with nothing written; a SIGKILL that no handler sees leaves the group to
// the watchdog, which stops it once the process has gone. The command has a child of its own.
TEST(Signals, InterruptionsAndKillStopTheCommandsGroup) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's default action would dump one
    for (int number : {SIGINT, SIGHUP, SIGQUIT, SIGKILL}) {
        for (const std::string command : {"sleep 300 & sleep 300", "/bin/sh -c 'sleep 300 & sleep 300'"}) {
            SCOPED_TRACE(command + ", signal " + std::to_string(number));
            hvtest::RunOptions options;
            options.argv = {probe, command};
            options.signal_when = hvtest::SignalWhen::printed(number, "\n");
            const hvtest::RunResult result = hvtest::run_plain(options);
            ASSERT_FALSE(result.timed_out);
            EXPECT_EQ(result.status, 128 + number);
            EXPECT_EQ(result.err, "");
            const pid_t group = std::stoi(result.out);
            EXPECT_FALSE(hvtest::group_alive(group)) << "the command's process group is still alive";
            ::kill(-group, SIGKILL);
        }
    }
}

// A process started with Ctrl-C and hang-up ignored (a background command, a hang-up guard)
// keeps them ignored: neither ends it nor its command.
TEST(Signals, InterruptionsIgnoredAtStartStayIgnored) {
    hvtest::TempDir dir;
    const std::string marker = dir.file("ignored");
    hvtest::RunOptions options;
    // The shell ignores both, then runs the probe in its place once the marker is written.
    options.argv = {"/bin/sh", "-c", "trap '' INT HUP; : >\"$0\"; exec \"$1\" 'sleep 3; echo done'", marker, probe};
    options.signal_when = hvtest::SignalWhen{SIGINT, "\n", "", marker};
    const hvtest::RunResult first = hvtest::run_plain(options);
    options.signal_when = hvtest::SignalWhen{SIGHUP, "\n", "", marker};
    const hvtest::RunResult second = hvtest::run_plain(options);
    for (const auto& result : {first, second}) {
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }
}

}  // namespace
