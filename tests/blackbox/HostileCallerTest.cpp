// Every wrapper program started by a caller that leaves it a poor setting: a standard output
// that takes nothing (a full device, a closed descriptor), SIGCHLD ignored or SIGTERM blocked.
// A text that cannot be written is a failure that says so; inherited signal settings change
// nothing of a run.

#include "blackbox/Require.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string dig_tool = "/opt/Halvorn/Tools/bind/HV_dig";
const std::string bin = HV_BIN_DIR;
const std::string with_signal_settings = std::string(HV_TEST_BIN_DIR) + "/with_signal_settings";

using hvtest::fixture;

const std::vector<std::string> dig_query = {bin + "/dig", "-j", "-t", "a", "-n", "127.0.0.1", "example.test"};

// Help, and a whole document, written where nothing can be written: status 1 and one line on
// standard error that says what became of it, never a silent success.
TEST(HostileCaller, LostOutputIsAFailure) {
    REQUIRE_SANDBOX();
    struct Destination {
        std::string redirection;
        std::string line;
    } const destinations[] = {
        {">/dev/full", "Fatal error: Cannot write to standard output: 28 - No space left on device\n"},
        {">&-", "Fatal error: Cannot write to standard output: 9 - Bad file descriptor\n"},
    };
    std::vector<std::vector<std::string>> runs;
    for (const std::string program : {"ping", "dig", "traceroute", "namewalk"}) {
        runs.push_back({bin + "/" + program, "-h"});
    }
    runs.push_back(dig_query);
    for (const auto& destination : destinations) {
        for (const auto& argv : runs) {
            const std::string what = argv[0] + " " + argv[1] + " " + destination.redirection;
            hvtest::Sandbox box;
            box.add_fake_tool(dig_tool, {{fixture("dig/noerror.txt"), 0}});
            hvtest::RunOptions options;
            options.argv = {"/bin/sh", "-c", "exec \"$@\" " + destination.redirection, "sh"};
            options.argv.insert(options.argv.end(), argv.begin(), argv.end());
            const hvtest::RunResult r = box.run(options);
            EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
            EXPECT_TRUE(r.err.ends_with(destination.line)) << what << "\n" << r.err;
            EXPECT_EQ(r.err.find("Fatal error"), r.err.size() - destination.line.size()) << what << "\n" << r.err;
        }
    }
}

// SIGCHLD ignored by the caller would let the system reap the tool before its status is read;
// SIGTERM blocked would keep the program from stopping its tool. Neither changes a run.
TEST(HostileCaller, InheritedSignalSettingsAreReset) {
    REQUIRE_SANDBOX();
    {
        hvtest::Sandbox box;
        box.add_fake_tool(dig_tool, {{fixture("dig/noerror.txt"), 0}});
        hvtest::RunOptions options;
        options.argv = {with_signal_settings, "ignore=" + std::to_string(SIGCHLD), "--"};
        options.argv.insert(options.argv.end(), dig_query.begin(), dig_query.end());
        const hvtest::RunResult r = box.run(options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("\"hv-dns.results.status\""), std::string::npos) << r.out;
    }
    {
        hvtest::Sandbox box;
        const int tool = box.add_fake_tool(dig_tool, {{"", 0, 300}});
        hvtest::RunOptions options;
        options.argv = {with_signal_settings, "block=" + std::to_string(SIGTERM), "--"};
        options.argv.insert(options.argv.end(), dig_query.begin(), dig_query.end());
        options.signal_when = hvtest::SignalWhen::file_exists(SIGTERM, box.calls_file(tool));
        options.timeout = hvtest::hang_limit(10s);  // far below the tool's 300 s
        const hvtest::RunResult r = box.run(options);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Terminated\n");
        EXPECT_EQ(box.left_behind(), std::vector<int>{});
    }
}

}  // namespace
