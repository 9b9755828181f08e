#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string probe = std::string(HV_TEST_BIN_DIR) + "/signal_probe";
const std::string held_change_probe = std::string(HV_TEST_BIN_DIR) + "/held_change_probe";
const std::string unlisting_probe = std::string(HV_TEST_BIN_DIR) + "/unlisting_probe";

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

// A tool ends on one thread while the watchdog is held back, so that the unlisting told to it
// waits for room; another thread meanwhile starts a tool. A SIGTERM on either thread ends the
// program at once, and neither tool is left: the handler's stop, which waits for every start to
// list its tool, must not wait for a start that waits in turn for the thread it interrupted
// (for the registry's lock, or for room on the channel). The watchdog, which cannot take the
// stop's changes, is retired with it.
TEST(Signals, ASignalWhileAChangeWaitsForTheWatchdogEndsAtOnce) {
    for (const std::string taker : {"holder", "other"}) {
        SCOPED_TRACE("signal to the " + taker + " thread");
        hvtest::TempDir dir;
        hvtest::RunOptions options;
        options.argv = {held_change_probe, taker, dir.path()};
        options.signal_when = hvtest::SignalWhen::printed(SIGTERM, "\n");
        const hvtest::RunResult result = hvtest::run_plain(options);
        HV_REQUIRE(result.out != "no watchdog\n", "needs the native-tool watchdog (x86-64 or AArch64, no ThreadSanitizer)");
        pid_t guard = 0, first = 0, second = 0;
        std::istringstream(result.out) >> guard >> first >> second;
        ASSERT_GT(second, 0) << result.out << result.err;
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Terminated\n");
        // A stop that waited for the start spent its whole bound of 10 s first.
        EXPECT_LT(result.elapsed, 8s);
        for (const pid_t group : {first, second}) {
            EXPECT_FALSE(hvtest::group_alive(group)) << "the tool of group " << group << " is still alive";
        }
        EXPECT_FALSE(hvtest::group_alive(guard)) << "the watchdog, stopped, was never retired";
        for (const pid_t group : {first, second, guard}) {
            ::kill(-group, SIGKILL);
        }
    }
}

// A tool has ended and left a child running in its group; the thread that ends it has just
// unlisted it when a SIGTERM comes to another thread, and the watchdog is gone. The handler
// ends the program at once, and the child with it: the unlisting ends the group before the
// handler's stop can miss it.
TEST(Signals, ASignalRightAfterAnUnlistingLeavesNothingOfTheGroup) {
    hvtest::RunOptions options;
    options.argv = {unlisting_probe};
    const hvtest::RunResult result = hvtest::run_plain(options);
    HV_REQUIRE(result.out != "no watchdog\n", "needs the native-tool watchdog (x86-64 or AArch64, no ThreadSanitizer)");
    const pid_t group = std::atoi(result.out.c_str());
    ASSERT_GT(group, 0) << result.out << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(result.err, "Terminated\n");
    EXPECT_FALSE(hvtest::group_alive(group)) << "the tool's child is still alive";
    ::kill(-group, SIGKILL);
}

// The children of `parent` other than `except`, from /proc.
std::vector<pid_t> children_of(pid_t parent, pid_t except) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = hvtest::read_file(entry.path().string() + "/stat");
        const auto paren = stat.rfind(')');
        if (paren == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(paren + 2));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        const pid_t pid = std::stoi(name);
        if (ppid == parent && pid != except && state != "Z") {
            found.push_back(pid);
        }
    }
    return found;
}

// What a process holds open: "fd -> target" lines.
std::string descriptors_of(pid_t pid) {
    std::string held;
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone)) {
        held += entry.path().filename().string() + " -> " + std::filesystem::read_symlink(entry.path(), gone).string() + "\n";
    }
    return held;
}

// The watchdog that stops the commands after a SIGKILL holds no descriptor of its caller:
// neither a file nor the caller's end of a pipe given beside the standard streams, nor those
// streams; only its own end of its channel. So a reader of such a pipe sees its end once the
// process and its commands have ended, whatever the watchdog does.
TEST(Signals, WatchdogHoldsNoDescriptorOfItsCaller) {
    hvtest::TempDir dir;
    const std::string ids = dir.file("ids"), checked = dir.file("checked");
    hvtest::RunOptions options;
    // Descriptor 7 on a file, 8 on the pipe of standard output; the command gives up both and
    // tells the probe's process id and its own.
    options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$1\" 7>\"$2\" 8>&1", probe,
                    "exec 7>&- 8>&-; echo $PPID $$ >" + ids + ".new; mv " + ids + ".new " + ids + "; exec sleep 300",
                    dir.file("seven")};
    options.signal_when = hvtest::SignalWhen::file_exists(SIGTERM, checked);
    hvtest::RunResult result;
    std::thread running([&] { result = hvtest::run_plain(options); });
    pid_t program = 0, command = 0;
    std::string held = "(no watchdog seen)";
    if (hvtest::wait_until([&] { return static_cast<bool>(std::istringstream(hvtest::read_file(ids)) >> program >> command); })) {
        // The watchdog starts with the first command: the program's other child.
        hvtest::wait_until([&] {
            const auto others = children_of(program, command);
            if (others.size() != 1) {
                return false;
            }
            held = descriptors_of(others[0]);
            return held.find('\n') == held.size() - 1 && held.find(" -> socket:") != std::string::npos;
        });
    }
    std::ofstream{checked};
    running.join();
    ASSERT_GT(program, 0) << "the command never ran";
    EXPECT_EQ(std::count(held.begin(), held.end(), '\n'), 1) << held;
    EXPECT_NE(held.find(" -> socket:"), std::string::npos) << held;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Terminated\n");
    EXPECT_FALSE(hvtest::group_alive(command)) << "the command's process group is still alive";
    ::kill(-command, SIGKILL);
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
