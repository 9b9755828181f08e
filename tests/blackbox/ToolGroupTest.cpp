// A native tool's process group belongs to it alone and ends with it, however it ends: a tool
// that starts a child which lets go of the output and runs on leaves nothing of its group behind
// once the program is done with it, after a normal end, after the version query and at the
// deadline.

#include "blackbox/Require.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using hvtest::fixture;

const std::string dig_tool = "/opt/Halvorn/Tools/bind/HV_dig";
const std::string delv_tool = "/opt/Halvorn/Tools/bind/HV_delv";
const std::string trace_tool = "/opt/Halvorn/Tools/traceroute/HV_traceroute";
const std::string bin = HV_BIN_DIR;

struct Tool {
    std::string path;
    std::vector<std::string> outputs;  // one answer per call, the last one repeating
    double delay_seconds = 0;
};

struct Case {
    std::string label;
    std::vector<std::string> argv;
    std::vector<Tool> tools;
    int status;
    std::string expected;  // a text found in standard output or error
};

// Every call of every tool leaves a child running; once the program has ended, none of those
// groups may have anything left.
void run_and_check(const Case& c, std::chrono::milliseconds limit) {
    SCOPED_TRACE(c.label);
    hvtest::Sandbox box;
    std::vector<int> ids;
    for (const Tool& tool : c.tools) {
        std::vector<hvtest::FakeAnswer> answers;
        for (const std::string& output : tool.outputs) {
            hvtest::FakeAnswer answer{output, 0, tool.delay_seconds};
            answer.leave_child = true;
            answers.push_back(answer);
        }
        ids.push_back(box.add_fake_tool(tool.path, answers));
    }
    hvtest::RunOptions options;
    options.argv = c.argv;
    options.timeout = limit;
    const hvtest::RunResult r = box.run(options);
    EXPECT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.status, c.status) << r.out << "\n" << r.err;
    EXPECT_NE((r.out + r.err).find(c.expected), std::string::npos) << r.out << "\n" << r.err;
    // Every process of the run, the tools' children included: a tool stopped at its deadline may
    // not even have recorded its call. That the tools answered shows in the expected text.
    EXPECT_EQ(box.left_behind(), std::vector<int>{}) << "a tool's group outlived it";
}

TEST(ToolGroup, NothingIsLeftAfterANormalEnd) {
    REQUIRE_SANDBOX();
    const std::vector<std::string> walk = {fixture("dig/walk-root-ns.txt"), fixture("dig/walk-tld-ns.txt"),
                                           fixture("dig/walk-referral.txt"), fixture("dig/walk-answer.txt")};
    // A trace that reaches its destination (its additional ping left out: -P).
    const std::string trace =
        "traceroute to 10.71.3.2 (10.71.3.2), 30 hops max, 60 byte packets\n"
        " 1  10.71.1.2  0.1 ms  0.1 ms  0.1 ms\n"
        " 2  10.71.3.2  0.3 ms  0.3 ms  0.3 ms\n"
        "DestinationReached: true\nTimedout: false\nDuration: 5.5\n";
    const Case cases[] = {
        {"dig", {bin + "/dig", "-j", "-n", "127.0.0.1", "-Q", "5", "-t", "a", "example.test"},
         {{dig_tool, {fixture("dig/noerror.txt")}}}, 0, R"("hv-dns.results.status":"hv-dns.results.error.none")"},
        {"ping", {bin + "/ping", "-j", "-I", "192.0.2.1"}, {{trace_tool, {fixture("ping/answered.out")}}}, 0,
         R"({"MetricData":{"hv-ping.results.rtt":"0.512"}})"},
        {"traceroute", {bin + "/traceroute", "-j", "-P", "-I", "10.71.3.2"}, {{trace_tool, {trace}}}, 0,
         R"("hv-traceroute.results.duration.ms":5.5)"},
        {"namewalk", {bin + "/namewalk", "-j", "-t", "a", "www.example.test"}, {{dig_tool, walk}}, 0,
         R"("hv-dns.results.answer.info":"127.0.3.10")"},
    };
    for (const Case& c : cases) {
        run_and_check(c, hvtest::hang_limit(5s));
    }
}

TEST(ToolGroup, NothingIsLeftAfterTheVersionQuery) {
    REQUIRE_SANDBOX();
    const Tool dig{dig_tool, {"DiG 9.18.49-1-Debian\n"}};
    const Tool delv{delv_tool, {"delv 9.18.49-1-Debian\n"}};
    const Tool trace{trace_tool, {"HV_traceroute version 2.1.0 (test build)\n"}};
    const Case cases[] = {
        {"ping", {bin + "/ping", "-V"}, {trace}, 0, "HV_traceroute version: 2.1.0\n"},
        {"traceroute", {bin + "/traceroute", "-V"}, {trace}, 0, "HV_traceroute version: 2.1.0\n"},
        {"dig", {bin + "/dig", "-V"}, {dig, delv}, 0, "HV_dig version: 9.18.49-1-Debian\nHV_delv version: 9.18.49-1-Debian\n"},
        {"namewalk", {bin + "/namewalk", "-V"}, {dig, delv, trace}, 0,
         "HV_dig version: 9.18.49-1-Debian\nHV_delv version: 9.18.49-1-Debian\nHV_traceroute version: 2.1.0\n"},
    };
    for (const Case& c : cases) {
        run_and_check(c, hvtest::hang_limit(5s));
    }
}

// The tool keeps its output open and sleeps 300 s: the program stops it at its deadline (ping
// and traceroute give their tool 5 s beyond the time-out).
TEST(ToolGroup, NothingIsLeftAfterTheDeadline) {
    REQUIRE_SANDBOX();
    const Case cases[] = {
        {"ping", {bin + "/ping", "-j", "-Q", "2", "-I", "192.0.2.1"}, {{trace_tool, {""}, 300}}, 0,
         R"("common.results.error-code":"hv-ping.results.error.timeout")"},
        {"traceroute", {bin + "/traceroute", "-j", "-Q", "2", "-I", "192.0.2.1"}, {{trace_tool, {""}, 300}}, 0,
         R"("common.results.error-code":"hv-traceroute.results.error.timeout")"},
        {"dig", {bin + "/dig", "-j", "-Q", "5", "-t", "a", "example.test"}, {{dig_tool, {""}, 300}}, 1,
         R"("common.results.error-code":"hv-dns.results.error.timeout")"},
        {"namewalk", {bin + "/namewalk", "-j", "-Q", "5", "example.test"}, {{dig_tool, {""}, 300}}, 1,
         "Fatal error: Last Failure: Measurement timed out (hv-dns.results.error.timeout)."},
    };
    for (const Case& c : cases) {
        run_and_check(c, hvtest::hang_limit(7s));  // far below the tool's 300 s
    }
}

}  // namespace
