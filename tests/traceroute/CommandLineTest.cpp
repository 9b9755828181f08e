// The traceroute program's command line, help and version, run as a process in a sandbox
// with a fake native tool.

#include "traceroute/TraceBox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using hvtest::Argv;
using tracetest::TraceBox;

// The trace's and the additional ping's argument vectors: the two run at the same time, so
// the order in which the fake tool recorded them says nothing; the ping's has "--ping=".
struct Calls {
    // Vectors without any "--ping=" argument, that is, the trace calls.
    std::vector<Argv> traces;
    std::vector<Argv> pings;
};

// `rfind(..., 0) == 0` is a prefix test: a call is a ping when any of its arguments starts with
// "--ping=".
Calls sorted(const std::vector<Argv>& calls) {
    Calls sorted;
    for (const auto& call : calls) {
        bool ping = std::any_of(call.begin(), call.end(), [](const std::string& a) { return a.rfind("--ping=", 0) == 0; });
        (ping ? sorted.pings : sorted.traces).push_back(call);
    }
    return sorted;
}

// -h prints the help wherever it stands, even after -j or next to the unrecognized -Z, and "-m 50"
// is in range, so none of these stop it.
TEST(TracerouteCommandLine, HelpByteForByte) {
    TRACE_NEEDS_SANDBOX();
    TraceBox box;
    const std::string help = tracetest::fixture("help.txt");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"-j", "--help"}, {"-I", "-h", "-Z"}, {"-m", "50", "-h"}}) {
        auto r = box.run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, help) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    // An error before the request ends the process first.
    auto r = box.run({"-m", "5", "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal error: Max hop of 5 under the limit of 10 (hv-traceroute.results.error.out-of-bounds-argument)\n");
}

TEST(TracerouteCommandLine, VersionByteForByteWithAndWithoutTheTool) {
    TRACE_NEEDS_SANDBOX();
    TraceBox box;
    auto r = box.run({"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Traceroute wrapper 1.17.1.3 for Linux\nHV_traceroute version: N/A\n");
    EXPECT_EQ(r.err, "");

    // The fake tool is given one answer: the text it prints and the status it ends with.
    box.tool({{"HV_traceroute version 2.1.0 (build 7)\nCopyright nobody\n", 0}});
    r = box.run({"-j", "--version", "192.0.2.1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Traceroute wrapper 1.17.1.3 for Linux\nHV_traceroute version: 2.1.0\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(box.calls().size(), 1u);
    EXPECT_EQ(box.calls()[0], (Argv{"--version"}));
}

TEST(TracerouteCommandLine, NativeArgumentsOfTraceAndPing) {
    TRACE_NEEDS_SANDBOX();
    // Every trace vector starts with "-e" and ends with the host.
    auto trace = [](Argv middle, const std::string& host = "192.0.2.1") {
        Argv argv{"-e"};
        argv.insert(argv.end(), middle.begin(), middle.end());
        argv.push_back(host);
        return argv;
    };
    // The values a trace gets when the command line sets none of them.
    const Argv defaults = {"-m", "30", "-q", "3", "-w", "2,0,0", "-H", "10", "-Q", "60", "-N", "16"};
    auto with_defaults = [&](Argv head) {
        head.insert(head.end(), defaults.begin(), defaults.end());
        return head;
    };
    // The additional ping of an ICMP trace. The command line can change its numbers: in the long
    // case below, -a 5 turns "-q 20" into "-q 5" and -s 100 turns "-z 250" into "-z 100", while
    // "-N 1" stays whatever -N says.
    const Argv icmp_ping = {"-I", "-4", "--ping=128", "-q", "20", "-z", "250", "-w", "2,0,0", "-n",
                            "-Q", "60", "-N", "1", "192.0.2.1"};
    struct Case {
        std::vector<std::string> args;
        Argv trace;
        std::vector<Argv> pings;  // empty: no additional ping
    } const cases[] = {
        {{"-I", "192.0.2.1"}, trace(with_defaults({"-I", "-4"})), {icmp_ping}},
        {{"192.0.2.1", "--icmp"}, trace(with_defaults({"-I", "-4"})), {icmp_ping}},
        // A later protocol option replaces an earlier one.
        {{"-T", "-I", "192.0.2.1"}, trace(with_defaults({"-I", "-4"})), {icmp_ping}},
        {{"-I", "-T", "-P", "192.0.2.1"}, trace(with_defaults({"-T", "-4"})), {}},
        {{"-U", "--do-not-run-additional-pings", "--max-hops=40", "-q", "5", "192.0.2.1/24"},
         trace({"-4", "-m", "40", "-q", "5", "-w", "2,0,0", "-H", "10", "-Q", "60", "-N", "16"}),
         {}},
        {{"-C", "-a", "0", "-p", "4433", "192.0.2.1"},
         trace({"--quic", "-4", "-m", "30", "-q", "3", "-w", "2,0,0", "-H", "10", "-Q", "60", "-p", "4433", "-N",
                "16"}),
         {}},
        {{"-i", "-l", "-f", "-P", "192.0.2.1"}, trace(with_defaults({"--tcpdata", "-4", "--loose-match"})), {}},
        {{"-6", "-T", "-P", "2001:db8::1"}, trace(with_defaults({"-T", "-6"}), "2001:db8::1"), {}},
        // IPv6 asked for an IPv4 literal: IPv4 it is, for the trace and the ping.
        {{"-6", "-I", "192.0.2.1"}, trace(with_defaults({"-I", "-4"})), {icmp_ping}},
        {{"-I", "-S", "8", "-E", "1", "-A", "-R", "-u", "--timeout=30", "-N", "4", "-w", "5", "-e", "2", "-n", "3",
          "-H", "5", "-m", "12", "-p", "7", "-a", "5", "-s", "100", "192.0.2.1"},
         trace({"-I", "-4", "-m", "12", "-q", "3", "-w", "5,2,3", "-H", "5", "--dscp=8", "--ecn=1", "--acc-ecn", "-n",
                "-Q", "30", "-p", "7", "-N", "4", "--mtu"}),
         {{"-I", "-4", "--ping=128", "-q", "5", "-z", "100", "-w", "5,2,3", "-n", "-Q", "30", "-p", "7", "-N", "1",
           "192.0.2.1"}}},
        // Sequential additional pings leave the pacing to the tool.
        {{"-T", "-y", "-a", "7", "-l", "192.0.2.1"},
         trace(with_defaults({"-T", "-4", "--loose-match"})),
         {{"-T", "-4", "--loose-match", "--ping=128", "-q", "7", "-w", "2,0,0", "-n", "-Q", "60", "-N", "1",
           "192.0.2.1"}}},
        {{"-o", "-d", "-X", "test-7", "-I", "--", "192.0.2.1"}, trace(with_defaults({"-I", "-4"})), {icmp_ping}},
    };
    // A fresh box for each case, so recorded calls never carry over from one case to the next.
    for (const auto& c : cases) {
        TraceBox box;
        box.tool({{"T\n", 0}});
        auto r = box.run(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << r.err;
        const Calls calls = sorted(box.calls());
        ASSERT_EQ(calls.traces.size(), 1u) << c.args[0];
        EXPECT_EQ(calls.traces[0], c.trace) << c.args[0];
        EXPECT_EQ(calls.pings, c.pings) << c.args[0];
        // Text output: the trace's text, then the ping's (in the form of a ping's text).
        EXPECT_EQ(r.out, c.pings.empty() ? "T\n" : "T\nT\n\n") << c.args[0];
    }
}

// Every case ends with status 1, prints nothing on stdout and never starts the tool. "-m -5" is
// taken as a number below the limit, while "-m -d" is not a number and is reported as a missing
// value.
TEST(TracerouteCommandLine, ErrorsWithTheirExactTexts) {
    TRACE_NEEDS_SANDBOX();
    const std::string bounds = " (hv-traceroute.results.error.out-of-bounds-argument)\n";
    const std::string missing = " requires an argument (hv-traceroute.results.error.missing-argument-value)\n";
    const std::string invalid = " value is invalid (hv-traceroute.results.error.wrong-argument-value)\n";
    const std::string unknown = " (hv-traceroute.results.error.unrecognized-argument)\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"-m", "9", "x"}, "Fatal error: Max hop of 9 under the limit of 10" + bounds},
        {{"-m", "-5", "x"}, "Fatal error: Max hop of -5 under the limit of 10" + bounds},
        {{"-S", "57", "x"}, "Fatal error: DSCP of 57 over the limit of 56" + bounds},
        {{"-H", "1", "x"}, "Fatal error: Allowed hop failures of 1 under the limit of 2" + bounds},
        {{"-w", "0", "x"}, "Fatal error: Probe timeout of 0s under the limit of 1s" + bounds},
        {{"--additional-ping-probe-spacing=50", "x"},
         "Fatal error: Additional Ping Probe Spacing of 50ms under the limit of 100ms" + bounds},
        {{"-Q", "301", "x"}, "Fatal error: Timeout of 301 over the limit of 300" + bounds},
        {{"--max-hops=abc", "x"}, "Fatal error: Option --max-hops" + invalid},
        {{"-q", "3x", "x"}, "Fatal error: Option -q" + invalid},
        {{"x", "-m"}, "Fatal error: Option -m" + missing},
        {{"x", "--max-hops"}, "Fatal error: Option --max-hops" + missing},
        // "-d" is taken as the value: no number, and it begins with "-".
        {{"-m", "-d", "x"}, "Fatal error: Option -m" + missing},
        {{"--test-id=", "x"}, "Fatal error: Option --test-id" + missing},
        {{"-X", "-I", "x"}, "Fatal error: Option -X" + missing},
        {{"--bogus=1", "x"}, "Fatal error: Unrecognized option --bogus" + unknown},
        {{"--json=1", "x"}, "Fatal error: Unrecognized option --json" + unknown},
        {{"-Z", "x"}, "Fatal error: Unrecognized option -Z" + unknown},
        {{"-I", "a.test", "b.test"},
         "Fatal error: Duplicate destination hosts. Found already [a.test] while parsing [b.test] "
         "(hv-traceroute.results.error.duplicate-host)\n"},
        {{"-I"}, "Fatal error: Missing destination (hv-traceroute.results.error.missing-host)\n"},
        {{"192.0.2.1"}, "Fatal error: Missing protocol (hv-traceroute.results.error.trace-mode-not-specified)\n"},
    };
    for (const auto& c : cases) {
        TraceBox box;
        box.tool({{"T\n", 0}});
        auto r = box.run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_TRUE(box.calls().empty()) << c.args[0];
    }
}

// The name holds quotes, a semicolon and ${IFS}. -P keeps the run to a single tool call, so
// exactly one call is recorded.
TEST(TracerouteCommandLine, AHostileDestinationNeverReachesTheShell) {
    TRACE_NEEDS_SANDBOX();
    TraceBox box;
    const std::string name = "bad'name;touch${IFS}owned";
    box.sandbox.set_hosts("192.0.2.9 " + name + "\n");
    box.tool({{"T\n", 0}});
    auto r = box.run({"-I", "-P", "-d", name});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto calls = box.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The tool is given the resolved address; the name went nowhere near a command line.
    EXPECT_EQ(calls[0].back(), "192.0.2.9");
    // The debug log still names the original destination next to the address it resolved to.
    EXPECT_NE(r.err.find("Destination " + name + " resolved as 192.0.2.9"), std::string::npos) << r.err;
}

// The test id given with -X prefixes every stderr line as "[ID=...]". Its line feed and carriage
// return are written as the two characters "\n" and "\r", so the forged "[ERROR]" never starts a
// line of its own.
TEST(TracerouteCommandLine, ControlCharactersOfTheTestIdCannotSplitLogLines) {
    TRACE_NEEDS_SANDBOX();
    TraceBox box;
    box.tool({{"T", 0}});  // no line break of its own in the logged output
    auto r = box.run({"-d", "-P", "-I", "-X", "id\n[ERROR] forged\r", "192.0.2.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t lines = 0;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        ++lines;
        EXPECT_EQ(line.rfind("[ID=id\\n[ERROR] forged\\r] [", 0), 0u) << line;
    }
    EXPECT_GE(lines, 2u) << r.err;  // the command line and the tool's output at least
}

}  // namespace
