// The traceroute program's standard-input JSON: capabilities, settings, the test URL and
// their errors, run as a process in a sandbox with a fake native tool.

#include "traceroute/TraceBox.hpp"

#include <gtest/gtest.h>

namespace {

using hvtest::Argv;
using tracetest::TraceBox;

// Builds the one line the program reads on standard input: the given capability members go inside
// "Capabilities" and the setting members inside "Settings". For example, request("\"a\":1") gives
// {"Capabilities":{"a":1},"Settings":{}}. Callers pass bare members without braces, and members
// are joined with commas by the caller.
std::string request(const std::string& capabilities, const std::string& settings = "") {
    return R"({"Capabilities":{)" + capabilities + R"(},"Settings":{)" + settings + "}}";
}

// A single capability member rather than a whole object, so cases can join it to other members
// with a comma inside request.
const std::string url = R"("test.common.url":"hv-traceroute://192.0.2.1")";

// Every request here must be rejected before the tool runs. That means exit status 1, nothing on
// standard output, exactly the listed standard-error text and no recorded tool call.
TEST(TracerouteJsonInput, ErrorsWithTheirExactTexts) {
    TRACE_NEEDS_SANDBOX();
    // The error-key suffix shared by every type mismatch below, so each expected text names it
    // once.
    const std::string wrong = " (hv-traceroute.results.error.wrong-argument-value)";
    // Capability errors print three lines: a warning, an error that no setting rescues the
    // capability, then the fatal line repeating the warning. Setting errors print only the fatal
    // line.
    struct Case {
        std::string line;
        std::string err;  // log times replaced by "T"
    } const cases[] = {
        {request(R"("common.test.test-id":"t1")"),
         "Fatal error: Missing destination (hv-traceroute.results.error.missing-host)\n"},
        {request(R"("hv-traceroute.test.dscp":"12",)" + url),
         "[WARNING] T - Capability hv-traceroute.test.dscp is supposed to be Int and not String" + wrong +
             "\n[ERROR] T - Capability hv-traceroute.test.dscp is malformed and no related Setting is available\n"
             "Fatal error: Capability hv-traceroute.test.dscp is supposed to be Int and not String" +
             wrong + "\n"},
        {request(url + R"(,"common.test.max-step-time":2.5)"),
         "[WARNING] T - Capability common.test.max-step-time is supposed to be Int and not Number" + wrong +
             "\n[ERROR] T - Capability common.test.max-step-time is malformed and no related Setting is available\n"
             "Fatal error: Capability common.test.max-step-time is supposed to be Int and not Number" +
             wrong + "\n"},
        {request(R"("test.common.url":"hv-traceroute-foo://host")"),
         "[WARNING] T - Invalid mode [hv-traceroute-foo] in url [hv-traceroute-foo://host] "
         "(hv-traceroute.results.error.trace-mode-not-specified)\n"
         "[ERROR] T - Capability test.common.url is malformed and no related Setting is available\n"
         "Fatal error: Invalid mode [hv-traceroute-foo] in url [hv-traceroute-foo://host] "
         "(hv-traceroute.results.error.trace-mode-not-specified)\n"},
        {request(R"("test.common.url":"192.0.2.1")"),
         "[WARNING] T - Capability test.common.url is not a properly formatted url: Missing ://" + wrong +
             "\n[ERROR] T - Capability test.common.url is malformed and no related Setting is available\n"
             "Fatal error: Capability test.common.url is not a properly formatted url: Missing ://" +
             wrong + "\n"},
        {request(R"("hv-traceroute.test.max-hops-failures":1,)" + url),
         "[WARNING] T - Allowed hop failures of 1 under the limit of 2 "
         "(hv-traceroute.results.error.out-of-bounds-argument)\n"
         "[ERROR] T - Capability hv-traceroute.test.max-hops-failures is malformed and no related Setting is "
         "available\n"
         "Fatal error: Allowed hop failures of 1 under the limit of 2 "
         "(hv-traceroute.results.error.out-of-bounds-argument)\n"},
        {request(url, R"("AdditionalPingSequential":1)"),
         "Fatal error: Setting AdditionalPingSequential is supposed to be Bool and not Number" + wrong + "\n"},
        {request(url, R"("MaxHops":9)"),
         "Fatal error: Max hop of 9 under the limit of 10 (hv-traceroute.results.error.out-of-bounds-argument)\n"},
        {request(url, R"("HopTimeout":"2")"),
         "Fatal error: Setting HopTimeout is supposed to be Int and not String" + wrong + "\n"},
    };
    for (const auto& c : cases) {
        // A fresh box per case, so calls recorded in one case never show up in the next.
        TraceBox box;
        // The fake tool is installed even though no case should reach it, so a wrong run would be
        // recorded and caught by the last check rather than failing for want of a tool.
        box.tool({{"T\n", 0}});
        auto r = box.run_json(c.line);
        // Streaming c.line names the failing request among the nine cases.
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(r.out, "") << c.line;
        EXPECT_EQ(pingtest::without_times(r.err), c.err) << c.line;
        // An empty call list shows the input was refused before any command line was built and
        // run.
        EXPECT_TRUE(box.calls().empty()) << c.line;
    }
}

// Each request must succeed and produce exactly one tool call whose argv matches, showing how
// capabilities, the URL and settings become options.
TEST(TracerouteJsonInput, CapabilitiesAndSettingsReachTheCommandLine) {
    TRACE_NEEDS_SANDBOX();
    // The options a UDP trace gets with nothing changed; UDP adds no protocol flag, so these
    // follow "-e" directly.
    const Argv defaults_after_protocol = {"-4", "-m", "30", "-q", "3", "-w", "2,0,0", "-H", "10", "-Q", "60", "-N", "16"};
    auto trace = [&](Argv head, Argv tail = {"192.0.2.1"}) {
        Argv argv{"-e"};
        argv.insert(argv.end(), head.begin(), head.end());
        argv.insert(argv.end(), tail.begin(), tail.end());
        return argv;
    };
    // Turns off the additional pings so the trace is the only tool call. The trailing comma lets
    // further members follow.
    const std::string no_pings = R"("hv-traceroute.test.flag.do-not-run-additional-pings":true,)";
    // The URL's port becomes "-p" (8080, 443) and bracketed IPv6 loses its brackets and path. In
    // the large case ping-attempts 5 gives "-q 5", max-hops-failures 4 gives "-H 4", max-step-time
    // 20 gives "-Q 20", and HopTimeout 3, HereFactor 3, NearFactor 4 give "-w 3,3,4". In the last
    // case Probes 7 and Timeout 9 replace 5 and 20, and EcnValue -1 adds no "--ecn".
    struct Case {
        std::string line;
        Argv argv;
    } const cases[] = {
        {request(no_pings + R"("test.common.url":"hv-traceroute-sack://192.0.2.1:8080")"),
         trace({"--tcpdata", "-4", "-m", "30", "-q", "3", "-w", "2,0,0", "-H", "10", "-Q", "60", "-p", "8080", "-N",
                "16"})},
        {request(no_pings + R"("test.common.url":"hv-traceroute-udp://192.0.2.1")"), trace(defaults_after_protocol)},
        {request(no_pings + R"("test.common.url":"hv-traceroute-quic://[2001:db8::1]:443/x",)"
                            R"("test.common.use-ipv6":true)"),
         trace({"--quic", "-6", "-m", "30", "-q", "3", "-w", "2,0,0", "-H", "10", "-Q", "60", "-p", "443", "-N", "16"},
               {"2001:db8::1"})},
        // A malformed capability is forgiven when its setting is there, and the setting counts.
        {request(no_pings + R"("hv-traceroute.test.dscp":"12","test.common.url":"hv-traceroute-tcp://192.0.2.1")",
                 R"("DscpValue":8)"),
         trace({"-T", "-4", "-m", "30", "-q", "3", "-w", "2,0,0", "-H", "10", "--dscp=8", "-Q", "60", "-N", "16"})},
        {request(no_pings +
                     R"("hv-traceroute.test.ecn":2,"hv-traceroute.test.max-hops-failures":4,)"
                     R"("hv-traceroute.test.ping-attempts":5,"hv-traceroute.test.path-mtu-discovery":true,)"
                     R"("hv-traceroute.test.acc-ecn-flag-enabled":true,"common.test.max-step-time":20,)"
                     R"("hv-traceroute.test.disable-paris":[1],"some.unknown.key":null,)" +
                     url,
                 R"("HereFactor":3,"NearFactor":4,"MaxHops":11,"NoResolve":true,"SimProbes":2,"HopTimeout":3,)"
                 R"("LooseMatch":true,"UnknownSetting":1)"),
         trace({"-I", "-4", "--loose-match", "-m", "11", "-q", "5", "-w", "3,3,4", "-H", "4", "--ecn=2", "--acc-ecn",
                "-n", "-Q", "20", "-N", "2", "--mtu"})},
        // Settings come after capabilities: they win.
        {request(no_pings + R"("hv-traceroute.test.ping-attempts":5,"common.test.max-step-time":20,)" + url,
                 R"("Probes":7,"Timeout":9,"AccECN":true,"PathMtuDiscovery":true,"EcnValue":-1)"),
         trace({"-I", "-4", "-m", "30", "-q", "7", "-w", "2,0,0", "-H", "10", "--acc-ecn", "-Q", "9", "-N", "16",
                "--mtu"})},
    };
    for (const auto& c : cases) {
        TraceBox box;
        box.tool({{"T\n", 0}});
        auto r = box.run_json(c.line);
        // Standard error is streamed on failure so the program's own reason is visible.
        EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
        const auto calls = box.calls();
        // ASSERT stops the case before calls[0] is read when no call was made.
        ASSERT_EQ(calls.size(), 1u) << c.line;
        EXPECT_EQ(calls[0], c.argv) << c.line;
    }
}

// Unrecognised capability and setting keys do not stop the run; each one is only named in a
// warning.
TEST(TracerouteJsonInput, UnknownKeysOnlyWarn) {
    TRACE_NEEDS_SANDBOX();
    TraceBox box;
    box.tool({{"T\n", 0}});
    auto r = box.run_json(request(R"("hv-traceroute.test.flag.do-not-run-additional-pings":true,"x.y":1,)" + url,
                                  R"("Bogus":true)"));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string err = pingtest::without_times(r.err);
    // find rather than equality, since other log lines may surround the two warnings.
    EXPECT_NE(err.find("[WARNING] T - Unrecognized option: x.y\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[WARNING] T - Unrecognized setting: Bogus\n"), std::string::npos) << err;
}

}  // namespace
