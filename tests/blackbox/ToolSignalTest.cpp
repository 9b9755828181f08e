// Signals that end a wrapper program while its native tools run: Ctrl-C, a hang-up, quit,
// SIGTERM and a SIGKILL that no handler sees. The tools run in process groups of their own,
// out of reach of a signal meant for the program; whatever ends the program, nothing of those
// groups is left running afterwards, and the program ends as the signal says.

#include "blackbox/Require.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string dig_tool = "/opt/Halvorn/Tools/bind/HV_dig";
const std::string trace_tool = "/opt/Halvorn/Tools/traceroute/HV_traceroute";

using hvtest::fixture;

struct Ending {
    int signal;
    int status;
    std::string err;  // all of standard error
};

// Ctrl-C, hang-up and quit end the program by the same signal, as before the tools had
// groups of their own; SIGTERM keeps its word and status 1.
const Ending endings[] = {
    {SIGINT, 128 + SIGINT, ""},   {SIGHUP, 128 + SIGHUP, ""},         {SIGQUIT, 128 + SIGQUIT, ""},
    {SIGTERM, 1, "Terminated\n"}, {SIGKILL, 128 + SIGKILL, ""},
};

struct SlowTool {
    std::string path;
    std::vector<hvtest::FakeAnswer> answers;  // the last one takes 300 s
    int running;                               // the calls that run side by side when the signal comes
};

struct Probe {
    std::string label;
    std::vector<std::string> argv;
    std::vector<SlowTool> tools;  // the signal comes once the last tool's calls all run
};

const hvtest::FakeAnswer slow{"", 0, 300};

std::vector<Probe> probes() {
    // A traversal walk of www.example.test whose pings, on worker threads, take 300 s: the two
    // servers of the last level answer from addresses of their own (one address is pinged once).
    std::string second_answer = fixture("dig/walk-answer.txt");
    const std::string first_server = "127.0.3.1#53(127.0.3.1)";
    second_answer.replace(second_answer.find(first_server), first_server.size(), "127.0.3.2#53(127.0.3.2)");
    std::vector<hvtest::FakeAnswer> walk = {{fixture("dig/walk-root-ns.txt"), 0},
                                            {fixture("dig/walk-tld-ns.txt"), 0},
                                            {fixture("dig/walk-referral.txt"), 0},
                                            {fixture("dig/walk-answer.txt"), 0},
                                            {second_answer, 0}};
    const std::string bin = HV_BIN_DIR;
    return {
        {"ping", {bin + "/ping", "-j", "-I", "192.0.2.1"}, {{trace_tool, {slow}, 1}}},
        {"dig", {bin + "/dig", "-j", "-t", "a", "example.test"}, {{dig_tool, {slow}, 1}}},
        {"namewalk", {bin + "/namewalk", "-j", "example.test"}, {{dig_tool, {slow}, 1}}},
        // The trace and its additional ping.
        {"traceroute", {bin + "/traceroute", "-j", "-I", "192.0.2.1"}, {{trace_tool, {slow}, 2}}},
        {"namewalk pings",
         {bin + "/namewalk", "-j", "-g", "-x", "2", "-t", "a", "www.example.test"},
         {{dig_tool, walk, 0}, {trace_tool, {slow}, 2}}},
    };
}

TEST(ToolSignal, NoToolOutlivesItsProgram) {
    REQUIRE_SANDBOX();
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's default action would dump one
    for (const Probe& probe : probes()) {
        for (const Ending& ending : endings) {
            const std::string what = probe.label + ", signal " + std::to_string(ending.signal);
            hvtest::Sandbox box;
            std::vector<int> ids;
            for (const SlowTool& tool : probe.tools) {
                ids.push_back(box.add_fake_tool(tool.path, tool.answers));
            }
            const SlowTool& last = probe.tools.back();
            hvtest::RunOptions options;
            options.argv = probe.argv;
            options.signal_when = hvtest::SignalWhen::file_exists(ending.signal, box.call_started_file(ids.back(), last.running));
            options.timeout = hvtest::hang_limit(20s);
            const hvtest::RunResult r = box.run(options);
            EXPECT_FALSE(r.timed_out) << what << "\n" << r.err;
            EXPECT_EQ(r.status, ending.status) << what << "\n" << r.err;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(r.err, ending.err) << what;
            EXPECT_EQ(box.left_behind(), std::vector<int>{}) << what << ": a tool outlived it";
        }
    }
}

}  // namespace
