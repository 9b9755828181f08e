// The trace run of the traceroute program, in a sandbox with stand-in tools: the failure
// scan, the fall-back from in-session TCP to plain TCP (for the trace's own SACK problem and
// for the additional ping's), the additional ping as the destination step, loose-match
// discovery, and the run's bounds.

#include "traceroute/TraceBox.hpp"

#include <gtest/gtest.h>
#include "wrapper/Wrapper.hpp"

#include <rapidjson/document.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace {

using hvtest::Argv;
using tracetest::TraceBox;

const std::string trace_ok =
    "traceroute to 10.71.3.2 (10.71.3.2), 30 hops max, 60 byte packets\n"
    " 1  10.71.1.2  0.1 ms  0.1 ms  0.1 ms\n"
    " 2  10.71.3.2  0.3 ms  0.3 ms  0.3 ms\n"
    "DestinationReached: true\nTimedout: false\nDuration: 5.5\n";
const std::string ping_ok =
    "ping to 10.71.3.2 (10.71.3.2), 128 hops max, 60 byte packets\n"
    " 1  10.71.3.2  0.5 ms  0.6 ms\n"
    "DestinationReached: true\nTimedout: false\nDuration: 500.5\n";
const std::string tool = pingtest::tool_path;

// A stand-in tool that answers by what it is asked: the trace or the ping ("--ping="), in
// which mode. For KIND.MODE (trace.in-session, ping.tcp ...) it prints KIND.MODE.out, exits
// with KIND.MODE.status, first printing KIND.MODE.early and sleeping KIND.MODE.delay seconds;
// it records "KIND MODE" per call. A call with KIND.MODE.late first sleeps that many seconds,
// before it records anything.
class DispatchingTool {
public:
    explicit DispatchingTool(TraceBox& box) : box_(box) {
        const std::string dir = box.sandbox.dir() + "/dispatch";
        dir_ = dir;
        const std::string script =
            "#!/bin/bash\n"
            "d=" + dir + "\n"
            "kind=trace; mode=udp\n"
            "for a in \"$@\"; do case \"$a\" in --ping=*) kind=ping;; --tcpdata) mode=in-session;; -T) mode=tcp;;"
            " -I) mode=icmp;; --quic) mode=quic;; esac; done\n"
            "[ -e \"$d/$kind.$mode.late\" ] && sleep \"$(cat \"$d/$kind.$mode.late\")\"\n"
            "exec 9>>\"$d/lock\"; flock 9; echo \"$kind $mode\" >>\"$d/calls\"; flock -u 9; exec 9>&-\n"
            "[ -e \"$d/$kind.$mode.early\" ] && cat \"$d/$kind.$mode.early\"\n"
            "[ -e \"$d/$kind.$mode.delay\" ] && sleep \"$(cat \"$d/$kind.$mode.delay\")\"\n"
            "[ -e \"$d/$kind.$mode.out\" ] && cat \"$d/$kind.$mode.out\"\n"
            "exit \"$(cat \"$d/$kind.$mode.status\" 2>/dev/null || echo 0)\"\n";
        box.sandbox.add_real_tool(tool, box.sandbox.write_file("dispatch/tool", script));
    }
    void answer(const std::string& call, const std::string& out, int status = 0, int delay = 0,
                const std::string& early = "") {
        box_.sandbox.write_file("dispatch/" + call + ".out", out);
        box_.sandbox.write_file("dispatch/" + call + ".status", std::to_string(status));
        if (delay > 0) {
            box_.sandbox.write_file("dispatch/" + call + ".delay", std::to_string(delay));
        }
        if (!early.empty()) {
            box_.sandbox.write_file("dispatch/" + call + ".early", early);
        }
    }
    // The call starts so slowly that whatever stops it may find nothing of it on record.
    void start_late(const std::string& call, int seconds) {
        box_.sandbox.write_file("dispatch/" + call + ".late", std::to_string(seconds));
    }
    // The calls, sorted: traces and pings run at the same time, in no fixed order.
    std::vector<std::string> calls() const {
        std::ifstream in(dir_ + "/calls");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

private:
    TraceBox& box_;
    std::string dir_;
};

std::string result_value(const std::string& document, const std::string& key) {
    Network_tools::json::Document d;
    d.Parse(document.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("MonitorResults")) {
        return "<no document>";
    }
    const auto& data = d["MonitorResults"][0]["OtherData"];
    return data.HasMember(key.c_str()) && data[key.c_str()].IsString() ? data[key.c_str()].GetString() : "";
}

// The destination step's "OtherData" and metrics count, "" when the last step is no ping.
std::string destination_step(const std::string& document) {
    Network_tools::json::Document d;
    d.Parse(document.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("MonitorResults")) {
        return "<no document>";
    }
    const auto& steps = d["MonitorResults"][0]["StepResults"];
    const auto& last = steps[steps.Size() - 1];
    if (!last["OtherData"].HasMember("hv-traceroute.results.is-destination-ping")) {
        return "";
    }
    return std::to_string(last["Metrics"].Size()) + " " + Network_tools::JSON_to_string(last["OtherData"]);
}

TEST(TracerouteRun, FallBackToTcpAfterTheTracesSackProblem) {
    TRACE_NEEDS_SANDBOX();
    TraceBox box;
    DispatchingTool tool(box);
    tool.answer("trace.in-session", "Missing SACK options\n", 1);
    tool.answer("ping.in-session", ping_ok);
    tool.answer("trace.tcp", trace_ok);
    tool.answer("ping.tcp", ping_ok);
    auto r = box.run({"-j", "-d", "-R", "-i", "-a", "2", "10.71.3.2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tool.calls(), (std::vector<std::string>{"ping in-session", "ping tcp", "trace in-session", "trace tcp"}));
    const std::string log = pingtest::without_times(r.err);
    EXPECT_NE(log.find("[INPUT CHANGE] T - Fall-back to TCP because: fall-back-reason.missing-sack-option\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(result_value(r.out, "hv-traceroute.results.fall-back-reason"),
              "hv-traceroute.results.fall-back-reason.missing-sack-option");
    EXPECT_EQ(result_value(r.out, "common.results.error-code"), "");
    EXPECT_EQ(destination_step(r.out),
              R"(2 {"common.results.host.name":"10.71.3.2","common.results.host.address":"10.71.3.2",)"
              R"("hv-ping.results.duration.ms":500.5,"hv-traceroute.results.is-destination-ping":true})");
}

TEST(TracerouteRun, FallBackToTcpForTheAdditionalPingsSackProblem) {
    TRACE_NEEDS_SANDBOX();
    TraceBox box;
    DispatchingTool tool(box);
    tool.answer("trace.in-session", trace_ok);
    tool.answer("ping.in-session", "Malformed SACK option\n", 1);
    tool.answer("trace.tcp", trace_ok);
    tool.answer("ping.tcp", ping_ok);
    auto r = box.run({"-j", "-d", "-R", "-i", "-a", "2", "10.71.3.2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tool.calls(), (std::vector<std::string>{"ping in-session", "ping tcp", "trace in-session", "trace tcp"}));
    EXPECT_NE(pingtest::without_times(r.err).find(
                  "[INPUT CHANGE] T - Fall-back to TCP because of additional ping: fall-back-reason.malformed-sack-option\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(result_value(r.out, "hv-traceroute.results.fall-back-reason"),
              "hv-traceroute.results.fall-back-reason.malformed-sack-option");
    // The additional pings that fell back to TCP are the destination's step.
    EXPECT_EQ(destination_step(r.out),
              R"(2 {"common.results.host.name":"10.71.3.2","common.results.host.address":"10.71.3.2",)"
              R"("hv-ping.results.duration.ms":500.5,"hv-traceroute.results.is-destination-ping":true})");
}

TEST(TracerouteRun, WithoutFallBackASackProblemIsReported) {
    TRACE_NEEDS_SANDBOX();
    struct Case {
        std::string trace_out;
        int trace_status;
        std::string ping_out;
        int ping_status;
        std::string error, reason;
    } const cases[] = {
        // The trace's own problem: no rerun, the SACK issue instead of hops.
        {"TCP SACK not permitted from destination\n", 1, ping_ok, 0, "sack-issue", "tcp-sack-not-permitted"},
        {"Something about SACK went wrong\n", 1, ping_ok, 0, "sack-issue", "unknown"},
        // Only the ping's: the trace stands, no reason of its own.
        {trace_ok, 0, "Cannot complete initial TCP handshake: refused\n", 1, "", ""},
    };
    for (const auto& c : cases) {
        TraceBox box;
        DispatchingTool tool(box);
        tool.answer("trace.in-session", c.trace_out, c.trace_status);
        tool.answer("ping.in-session", c.ping_out, c.ping_status);
        auto r = box.run({"-j", "-R", "-i", "-f", "-a", "2", "10.71.3.2"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tool.calls(), (std::vector<std::string>{"ping in-session", "trace in-session"})) << c.trace_out;
        EXPECT_EQ(result_value(r.out, "common.results.error-code"),
                  c.error.empty() ? "" : "hv-traceroute.results.error." + c.error)
            << c.trace_out;
        EXPECT_EQ(result_value(r.out, "hv-traceroute.results.fall-back-reason"),
                  c.reason.empty() ? "" : "hv-traceroute.results.fall-back-reason." + c.reason)
            << c.trace_out;
    }
}

TEST(TracerouteRun, PlainTcpWithASackTextIsNotRunAgain) {
    TRACE_NEEDS_SANDBOX();
    TraceBox box;
    box.tool({{"Missing SACK options\n", 1}});
    auto r = box.run({"-j", "-P", "-T", "10.71.3.2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.calls().size(), 1u);
    EXPECT_EQ(result_value(r.out, "hv-traceroute.results.fall-back-reason"),
              "hv-traceroute.results.fall-back-reason.missing-sack-option");
    EXPECT_EQ(result_value(r.out, "common.results.error-code"), "hv-traceroute.results.error.destination-unrecognized");
}

TEST(TracerouteRun, FailureScanOfTheTrace) {
    TRACE_NEEDS_SANDBOX();
    const std::string privileges = "Fatal error: Missing privileges. Please check ";
    const std::string key = " (hv-traceroute.results.error.";
    struct Case {
        std::string out;
        int status;
        int exit;
        std::string err;       // standard error, times as "T"
        std::string details;   // the document's error details
    } const cases[] = {
        {"You do not have enough privileges to open raw sockets: x\nPermission denied\n", 1, 1,
         privileges + "capabilities of " + tool + key + "missing-privileges)\n", "<no document>"},
        {"sh: 1: " + tool + ": Permission denied\n", 126, 1,
         privileges + "permissions of " + tool + key + "missing-privileges)\n", "<no document>"},
        {"h: Name or service not known\n", 1, 1, "[ERROR] T - Name or service not known" + key + "resolution-failed)\n",
         ""},
        {"socket: Address family not supported by protocol\n", 1, 1,
         "[ERROR] T - Address family not supported" + key + "address-failure)\n", "Address family not supported"},
        {"before\nconnect: Network is unreachable\nafter\n", 1, 1,
         "[ERROR] T - connect: Network is unreachable" + key + "network-unreachable)\n",
         "connect: Network is unreachable"},
        {"nothing known\n", 3, 1, "Internal error: Native tool returned 3\n", "<no document>"},
        // A finished trace is never scanned.
        {"connect: Network is unreachable\n", 0, 0, "", "Destination replied with a different IP address than expected"},
    };
    for (const auto& c : cases) {
        TraceBox box;
        box.tool({{c.out, c.status}});
        auto r = box.run({"-j", "-P", "-I", "10.71.3.2"});
        EXPECT_EQ(r.status, c.exit) << c.out;
        if (c.exit == 1) {
            EXPECT_EQ(pingtest::without_times(r.err), c.err) << c.out;
        }
        EXPECT_EQ(result_value(r.out, "common.results.error-details"), c.details) << c.out;
    }
}

// A tool that outlives its own time-out is stopped a little later and the trace reported as
// timed out; the run does not wait for it.
TEST(TracerouteRun, AToolIgnoringItsTimeOutIsStopped) {
    TRACE_NEEDS_SANDBOX();
    TraceBox box;
    DispatchingTool tool(box);
    tool.answer("trace.icmp", trace_ok, 0, 120);
    hvtest::RunOptions options;
    options.argv = {tracetest::program, "-j", "-P", "-I", "-Q", "1", "10.71.3.2"};
    options.timeout = std::chrono::seconds(100);
    auto r = box.run(options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(result_value(r.out, "common.results.error-code"), "hv-traceroute.results.error.timeout");
    EXPECT_GE(r.elapsed.count(), 1000);
    EXPECT_EQ(box.sandbox.left_behind(), std::vector<int>{});
}

// The additional ping has a deadline of its own (its time-out and the same margin): one that
// does not end by then is stopped and reported as the ping's time-out, with what it measured
// before. The trace ended at once: it is read whole and kept, however late its reading starts.
TEST(TracerouteRun, AnAdditionalPingPastItsDeadlineIsStoppedAndTheTraceKept) {
    TRACE_NEEDS_SANDBOX();
    const std::string ping_started =
        "ping to 10.71.3.2 (10.71.3.2), 128 hops max, 60 byte packets\n1  10.71.3.2  0.500 ms";
    for (int delay : {8, 120}) {  // slow, hung
        SCOPED_TRACE(delay);
        TraceBox box;
        DispatchingTool tool(box);
        tool.answer("trace.icmp", trace_ok);
        tool.answer("ping.icmp", ping_ok, 0, delay, ping_started);
        hvtest::RunOptions options;
        options.argv = {tracetest::program, "-j", "-d", "-I", "-R", "-Q", "1", "-a", "3", "-y", "10.71.3.2"};
        options.timeout = std::chrono::seconds(150);
        auto r = box.run(options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(r.timed_out);
        EXPECT_LT(r.elapsed, hvtest::hang_limit(std::chrono::seconds(6)));
        EXPECT_EQ(result_value(r.out, "common.results.error-code"), "") << r.out;
        Network_tools::json::Document d;
        d.Parse(r.out.c_str());
        ASSERT_TRUE(d.IsObject() && d.HasMember("MonitorResults")) << r.out;
        const auto& steps = d["MonitorResults"][0]["StepResults"];
        ASSERT_EQ(steps.Size(), 3u) << r.out;
        EXPECT_EQ(Network_tools::JSON_to_string(steps[1]["OtherData"]["common.results.host.address"]),
                  R"("10.71.3.2")");
        EXPECT_EQ(Network_tools::JSON_to_string(steps[2]["Metrics"]),
                  R"([{"MetricData":{"hv-ping.results.rtt":"0.500"}},{"MetricData":{"hv-ping.results.rtt":"null"}},)"
                  R"({"MetricData":{"hv-ping.results.rtt":"null"}}])");
        EXPECT_EQ(Network_tools::JSON_to_string(steps[2]["OtherData"]["common.results.error-code"]),
                  R"("hv-ping.results.error.timeout")");
        // Only the ping was stopped.
        const std::string log = pingtest::without_times(r.err);
        const std::string stopped = "[WARNING] T - Stopped the native tool after 6 seconds without an end\n";
        const auto first = log.find(stopped);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(stopped, first + 1), std::string::npos) << log;
        EXPECT_EQ(box.sandbox.left_behind(), std::vector<int>{});
    }
}

// An additional ping that fails ends the program with its own error and document; the trace
// still running beside it is stopped, however far it had got: the ping may fail before the
// trace's tool has done anything at all.
TEST(TracerouteRun, AFailingAdditionalPingStopsTheTrace) {
    TRACE_NEEDS_SANDBOX();
    for (const bool trace_late : {false, true}) {
        const std::string label = trace_late ? "trace stopped before it records anything" : "trace under way";
        TraceBox box;
        DispatchingTool tool(box);
        tool.answer("trace.icmp", trace_ok, 0, 120);
        if (trace_late) {
            tool.start_late("trace.icmp", 120);
        }
        tool.answer("ping.icmp", "connect: Network is unreachable\n", 1);
        hvtest::RunOptions options;
        options.argv = {tracetest::program, "-j", "-I", "-a", "2", "10.71.3.2"};
        options.timeout = std::chrono::seconds(100);
        auto r = box.run(options);
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_FALSE(r.timed_out) << label;
        EXPECT_NE(r.out.find(R"("common.results.error-code":"hv-ping.results.error.network-unreachable")"),
                  std::string::npos)
            << label << ": " << r.out;
        EXPECT_NE(pingtest::without_times(r.err).find("[ERROR] T - connect: Network is unreachable"), std::string::npos)
            << label << ": " << r.err;
        EXPECT_EQ(box.sandbox.left_behind(), std::vector<int>{}) << label;
    }
}

// Loose-match discovery: a strict trace, and a loose one only when the strict one showed no
// answering hop; what is printed says whether loose matching made the difference.
TEST(TracerouteRun, LooseMatchDiscovery) {
    TRACE_NEEDS_SANDBOX();
    const std::string first = "traceroute to 10.71.3.2 (10.71.3.2), 30 hops max, 60 byte packets\n";
    const std::string answering = first + " 1  10.71.1.2  0.1 ms  *  *\n 2  10.71.3.2  0.3 ms  0.3 ms  0.3 ms\n";
    const std::string silent = first + " 1  *  *  *\n 2  10.71.3.2  0.3 ms  0.3 ms  0.3 ms\n";
    const std::string destination_only = first + " 1  10.71.3.2  0.3 ms  0.3 ms  0.3 ms\n";
    struct Case {
        std::vector<hvtest::FakeAnswer> answers;
        std::vector<std::string> args;
        std::size_t traces;
        std::string out;
    } const cases[] = {
        {{{answering, 0}}, {"-z", "-R", "10.71.3.2"}, 1, ""},
        {{{silent, 0}, {answering, 0}}, {"-z", "-R", "10.71.3.2"}, 2, "LooseMatch=true"},
        {{{silent, 0}, {silent, 0}}, {"-z", "-R", "10.71.3.2"}, 2, ""},
        // Only the destination: a single step is no answering hop.
        {{{destination_only, 0}, {answering, 0}}, {"-z", "-R", "-j", "10.71.3.2"}, 2,
         R"("hv-traceroute.loose.match.needed":true)"},
        {{{silent, 0}, {silent, 0}}, {"-z", "-R", "-j", "10.71.3.2"}, 2,
         R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],)"
         R"("OtherData":{"common.results.host.name":"10.71.3.2"}}],"OtherData":{}})"},
    };
    for (const auto& c : cases) {
        TraceBox box;
        box.tool(c.answers);
        auto r = box.run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto calls = box.calls();
        ASSERT_EQ(calls.size(), c.traces) << c.answers[0].out;
        // The first trace matches as asked; the second loosely; neither pings.
        EXPECT_EQ(std::count(calls[0].begin(), calls[0].end(), "--loose-match"), 0);
        if (c.traces == 2) {
            EXPECT_EQ(std::count(calls[1].begin(), calls[1].end(), "--loose-match"), 1);
        }
        if (c.out.empty() || c.out[0] == '{' || c.out[0] == 'L') {
            EXPECT_EQ(r.out, c.out);
        } else {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        }
    }
}

}  // namespace
