// The ping program's command line, help and version, run as a process in a sandbox.

#include "ping/PingBox.hpp"

#include <gtest/gtest.h>

namespace {

using hvtest::Argv;
using pingtest::PingBox;

// Each list asks for help with -h or --help, alone or among other options, and each must print the
// help fixture exactly, exit 0 and leave stderr empty. In {"-I", "-h", "-Z"} the bad -Z comes
// after -h and is never reported, so help ends the process as soon as it is reached.
TEST(PingCommandLine, HelpByteForByte) {
    PING_NEEDS_SANDBOX();
    PingBox box;
    // The fixture is read once and compared against every run.
    const std::string help = pingtest::fixture("help.txt");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"-j", "--help"}, {"-I", "-h", "-Z"}}) {
        auto r = box.run(args);
        // args[0] is streamed with each expectation so that a failure names the case.
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, help) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    // An invalid option before the request ends the process first.
    auto r = box.run({"-Z", "-h"});
    // The same two options in the other order fail: -Z is reported before -h is seen, with status
    // 1 and nothing on stdout.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal error: Unrecognized option -Z (hv-ping.results.error.unrecognized-argument)\n");
}

TEST(PingCommandLine, VersionByteForByteWithAndWithoutTheTool) {
    PING_NEEDS_SANDBOX();
    PingBox box;
    auto r = box.run({"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Ping wrapper 1.16.6.1 for Linux\nHV_traceroute version: N/A\n");
    EXPECT_EQ(r.err, "");

    box.tool({{"HV_traceroute version 2.1.0 (build 7)\nCopyright nobody\n", 0}});
    r = box.run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Ping wrapper 1.16.6.1 for Linux\nHV_traceroute version: 2.1.0\n");
    EXPECT_EQ(r.err, "");
    // After both runs the box records exactly one call, and it passed only --version to the tool.
    ASSERT_EQ(box.calls().size(), 1u);
    EXPECT_EQ(box.calls()[0], (Argv{"--version"}));
}

TEST(PingCommandLine, NativeArgumentsForEachModeAndOptionMix) {
    PING_NEEDS_SANDBOX();
    const Argv tail = {"-w", "2,0,0", "-n", "-Q", "70", "-N", "1", "192.0.2.1"};
    // head is taken by value, so each call appends the shared tail to its own copy.
    auto with_tail = [&](Argv head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        std::vector<std::string> args;
        Argv tool_argv;
    } const cases[] = {
        {{"-I", "192.0.2.1"}, with_tail({"-I", "-4", "--ping=128", "-q", "5"})},
        {{"192.0.2.1", "--icmp"}, with_tail({"-I", "-4", "--ping=128", "-q", "5"})},
        // A later option of the same field wins.
        {{"-C", "-T", "-U", "-I", "192.0.2.1"}, with_tail({"-I", "-4", "--ping=128", "-q", "5"})},
        {{"-T", "-q", "3", "--ttl=64", "192.0.2.1/24"}, with_tail({"-T", "-4", "--ping=64", "-q", "3"})},
        {{"-C", "192.0.2.1"}, with_tail({"--quic", "-4", "--ping=128", "-q", "5"})},
        {{"--in-session-tcp", "-l", "192.0.2.1"},
         with_tail({"--tcpdata", "-4", "--loose-match", "--ping=128", "-q", "5"})},
        {{"-U", "-v", "-z", "100", "-P", "20", "-p", "33434", "192.0.2.1"},
         {"-4",
          "--ping=128",
          "-q",
          "600",
          "-z",
          "100",
          "--packet-loss-threshold=20",
          "--packet-loss-window-size=50",
          "-w",
          "2,0,0",
          "-n",
          "-Q",
          "70",
          "-p",
          "33434",
          "-O",
          "fix_dest_port",
          "-N",
          "1",
          "192.0.2.1"}},
        // The spacing fixes the probe count: a -q before or after it does not count.
        {{"-I", "-q", "3", "-z", "1000", "-q", "4", "192.0.2.1"},
         {"-I", "-4", "--ping=128", "-q", "60", "-z", "1000", "-w", "2,0,0", "-n", "-Q", "70", "-N", "1", "192.0.2.1"}},
        {{"-I", "-F", "0", "-z", "5", "-q", "4", "192.0.2.1"},
         {"-I", "-4", "--ping=128", "-q", "4", "-z", "0.005000", "-w", "2,0,0", "-n", "-Q", "70", "-N", "1",
          "192.0.2.1"}},
        // -v without a spacing changes nothing on the command line.
        {{"-v", "-I", "192.0.2.1"}, with_tail({"-I", "-4", "--ping=128", "-q", "5"})},
        {{"-I", "-w", "9", "-e", "1", "--near", "2", "-N", "32", "-Q", "300", "-W", "100", "-T", "--port=8080",
          "192.0.2.1"},
         {"-T", "-4", "--ping=128", "-q", "5", "-w", "9,1,2", "-n", "-Q", "300", "-p", "8080", "-N", "32",
          "192.0.2.1"}},
        {{"-6", "-I", "2001:db8::1"},
         {"-I", "-6", "--ping=128", "-q", "5", "-w", "2,0,0", "-n", "-Q", "70", "-N", "1", "2001:db8::1"}},
        // IPv6 asked for an IPv4 destination: IPv4 it is.
        {{"-6", "-I", "192.0.2.1"}, with_tail({"-I", "-4", "--ping=128", "-q", "5"})},
        {{"-I", "--", "192.0.2.1"}, with_tail({"-I", "-4", "--ping=128", "-q", "5"})},
        {{"-o", "-f", "-j", "-d", "-X", "test-7", "-I", "192.0.2.1"}, with_tail({"-I", "-4", "--ping=128", "-q", "5"})},
    };
    // A fresh box per case keeps calls from earlier cases out of the count, and each stub answers
    // with the answered.out fixture and status 0.
    for (const auto& c : cases) {
        PingBox box;
        box.tool_from_fixtures({{"answered.out", 0}});
        auto r = box.run(c.args);
        // r.err is streamed so that a failing case shows what the wrapper wrote to stderr.
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << r.err;
        ASSERT_EQ(box.calls().size(), 1u) << c.args[0];
        EXPECT_EQ(box.calls()[0], c.tool_argv) << c.args[0];
    }
}

TEST(PingCommandLine, AHostileDestinationStaysOneArgument) {
    PING_NEEDS_SANDBOX();
    PingBox box;
    const std::string name = "bad'name;touch${IFS}owned";
    box.sandbox.set_hosts("192.0.2.9 " + name + "\n");
    box.tool_from_fixtures({{"answered.out", 0}});
    auto r = box.run({"-I", name});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(box.calls().size(), 1u);
    EXPECT_EQ(box.calls()[0].back(), name);
    EXPECT_EQ(box.calls()[0].size(), 13u);
}

// Every case must exit 1 with an empty stdout. stderr is compared after without_times. The prefix
// --tt is reported under the full name --ttl, while --pro is rejected as unrecognized. A value
// that starts with a dash, as in "-L -x", counts as missing. A bundled group such as -6L or -Z6 is
// named whole. Errors found by the input check are printed with an "[ERROR] T -" prefix. The last
// case passes every check and fails only because no tool is installed.
TEST(PingCommandLine, ErrorsWithTheirExactTexts) {
    PING_NEEDS_SANDBOX();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"-I", "192.0.2.1", "192.0.2.2"},
         "Fatal error: Duplicate destination hosts. Found already [] while parsing [192.0.2.1] "
         "(hv-ping.results.error.duplicate-host)\n"},
        {{"-I"}, "Fatal error: Missing destination (hv-ping.results.error.missing-host)\n"},
        {{"-L", "31", "x"},
         "Fatal error: TTL of 31 under the limit of 32 (hv-ping.results.error.out-of-bounds-argument)\n"},
        {{"-L", "abc", "x"}, "Fatal error: Option -L value is invalid (hv-ping.results.error.wrong-argument-value)\n"},
        {{"--ttl", "12x", "x"},
         "Fatal error: Option --ttl value is invalid (hv-ping.results.error.wrong-argument-value)\n"},
        {{"--tt=abc", "x"},
         "Fatal error: Option --ttl value is invalid (hv-ping.results.error.wrong-argument-value)\n"},
        {{"--ttl=", "x"},
         "Fatal error: Option --ttl requires an argument (hv-ping.results.error.missing-argument-value)\n"},
        {{"-L", "-x", "x"},
         "Fatal error: Option -L requires an argument (hv-ping.results.error.missing-argument-value)\n"},
        {{"x", "-L"}, "Fatal error: Option -L requires an argument (hv-ping.results.error.missing-argument-value)\n"},
        {{"x", "-6L"}, "Fatal error: Option -6L requires an argument (hv-ping.results.error.missing-argument-value)\n"},
        {{"x", "--probes"},
         "Fatal error: Option --probes requires an argument (hv-ping.results.error.missing-argument-value)\n"},
        {{"-X", "-d", "x"},
         "Fatal error: Option -X requires an argument (hv-ping.results.error.missing-argument-value)\n"},
        {{"--json=1", "x"}, "Fatal error: Unrecognized option --json (hv-ping.results.error.unrecognized-argument)\n"},
        {{"-6Z", "x"}, "Fatal error: Unrecognized option -6Z (hv-ping.results.error.unrecognized-argument)\n"},
        {{"-I", "-Z6", "x"}, "Fatal error: Unrecognized option -Z6 (hv-ping.results.error.unrecognized-argument)\n"},
        {{"--pro=3", "x"}, "Fatal error: Unrecognized option --pro (hv-ping.results.error.unrecognized-argument)\n"},
        {{"x", "--bogus=1"},
         "Fatal error: Unrecognized option --bogus (hv-ping.results.error.unrecognized-argument)\n"},
        {{"-q", "0", "x"},
         "Fatal error: Probes of 0 under the limit of 1 (hv-ping.results.error.out-of-bounds-argument)\n"},
        {{"-Q", "301", "x"},
         "Fatal error: Timeout of 301 over the limit of 300 (hv-ping.results.error.out-of-bounds-argument)\n"},
        {{"-z", "0", "x"},
         "Fatal error: Probe spacing of 0ms under the limit of 1ms (hv-ping.results.error.out-of-bounds-argument)\n"},
        {{"-w", "66", "x"},
         "Fatal error: Probe timeout of 66s over the limit of 65s (hv-ping.results.error.out-of-bounds-argument)\n"},
        {{"-p", "0", "x"}, "Fatal error: Port 0 under the limit of 1 (hv-ping.results.error.out-of-bounds-argument)\n"},
        // The input check.
        {{"192.0.2.1"}, "Fatal error: Missing protocol (hv-ping.results.error.trace-mode-not-specified)\n"},
        {{"-I", ""}, "Fatal error: Missing destination (hv-ping.results.error.missing-host)\n"},
        {{"-I", "/24"}, "Fatal error: Missing destination (hv-ping.results.error.missing-host)\n"},
        {{"-I", "-z", "7", "192.0.2.1"},
         "[ERROR] T - High frequency probes of 8572 over the limit of 1000 "
         "(hv-ping.results.error.out-of-bounds-argument)\n"},
        {{"-I", "2001:db8::1"}, "[ERROR] T - Address family not supported (hv-ping.results.error.address-failure)\n"},
        {{"-I", "nowhere.test"},
         "[ERROR] T - Name or service not known for [nowhere.test] (hv-ping.results.error.resolution-failed)\n"},
        {{"-I", "192.0.2.1"},
         "Fatal error: Native tool /opt/Halvorn/Tools/traceroute/HV_traceroute problem. Error: 2 - No such file or "
         "directory (hv-ping.results.error.missing-native-tools)\n"},
    };
    // One box serves all cases because none of them may reach a tool, and none is installed.
    PingBox box;  // no tool installed
    for (const auto& c : cases) {
        auto r = box.run(c.args);
        // Streaming args[0] here and in the next two checks names the failing case.
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(pingtest::without_times(r.err), c.err) << c.args[0];
    }
}

// With -j, an input-check failure is also written to stdout as a result document. It holds the
// host name, the error details and the error code. stdout is compared whole, with no trailing
// newline.
TEST(PingCommandLine, InputCheckErrorsCarryTheDocumentInJson) {
    PING_NEEDS_SANDBOX();
    PingBox box;
    auto r = box.run({"-j", "-I", "2001:db8::1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.out,
        R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{"common.results.host.name":"2001:db8::1",)"
        R"("common.results.error-details":"Address family not supported","common.results.error-code":)"
        R"("hv-ping.results.error.address-failure"},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})");
}

}  // namespace
