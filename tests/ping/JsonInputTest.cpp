// The ping program started without arguments: capabilities and settings from one JSON line.

#include "ping/PingBox.hpp"

#include <gtest/gtest.h>

namespace {

using hvtest::Argv;
using pingtest::PingBox;

// Both pieces are inserted raw between braces, so callers pass comma-separated members without
// braces. The default empty settings give an empty Settings object.
std::string request(const std::string& capabilities, const std::string& settings = "") {
    return R"({"Capabilities":{)" + capabilities + R"(},"Settings":{)" + settings + "}}";
}

// This capability is shared by most cases below, and its hv-ping scheme leads to -I on the tool's
// command line.
const std::string url = R"("test.common.url":"hv-ping://192.0.2.1")";

// The scheme picks the mode: hv-ping gives -I, -quic gives --quic, -sack gives --tcpdata with the
// path dropped, -tcp gives -T, and -udp gives no mode flag plus -O fix_dest_port. A URL port
// becomes -p. In the settings case, Ttl 64 gives --ping=64 and Probes 3 gives -q 3. ProbeTimeout,
// HereFactor and NearFactor give -w 5,1,2, Timeout 60 replaces max-step-time 100 as -Q 60, and
// SimProbes 2 gives -N 2. Capabilities the tool does not use are accepted silently.
TEST(PingJsonInput, UrlSchemesSettingsAndCapabilitiesReachTheTool) {
    PING_NEEDS_SANDBOX();
    const Argv tail = {"-n", "-Q", "70", "-N", "1", "192.0.2.1"};
    // The middle part defaults to -w 2,0,0 and is replaced whole when a case passes its own.
    auto argv = [&](Argv head, Argv more = {"-w", "2,0,0"}) {
        head.insert(head.end(), more.begin(), more.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // In the spacing cases the setting 3000 overrides the capability 6000, giving -q 20 (60000 /
    // 3000). PacketLossWindowLength 9000 over that spacing gives a window size of 3. With the
    // capability alone, 6000 gives -q 10.
    struct Case {
        std::string line;
        Argv tool_argv;
    } const cases[] = {
        {request(url), argv({"-I", "-4", "--ping=128", "-q", "5"})},
        {request(R"("test.common.url":"hv-ping-quic://192.0.2.1")"), argv({"--quic", "-4", "--ping=128", "-q", "5"})},
        {request(R"("test.common.url":"hv-ping-sack://192.0.2.1/some/path")"),
         argv({"--tcpdata", "-4", "--ping=128", "-q", "5"})},
        {request(R"("test.common.url":"hv-ping-tcp://192.0.2.1:8080")"),
         {"-T", "-4", "--ping=128", "-q", "5", "-w", "2,0,0", "-n", "-Q", "70", "-p", "8080", "-N", "1", "192.0.2.1"}},
        {request(R"("test.common.url":"hv-ping-udp://192.0.2.1:53")"),
         {"-4", "--ping=128", "-q", "5", "-w", "2,0,0", "-n", "-Q", "70", "-p", "53", "-O", "fix_dest_port", "-N", "1",
          "192.0.2.1"}},
        {request(url +
                     R"(,"common.test.max-step-time":100,"common.test.test-id":"t-1","test.common.actual-runtime":[],)"
                     R"("common.test.max-downloads-bytes":null,"common.test.flag.ignore-file-size-limits":"x")",
                 R"("Ttl":64,"Probes":3,"ProbeTimeout":5,"SimProbes":2,"HereFactor":1,"NearFactor":2,)"
                 R"("LooseMatch":true,"Timeout":60,"UseOsIpVersion":false,"NoInSessionTcpFallBack":true)"),
         {"-I", "-4", "--loose-match", "--ping=64", "-q", "3", "-w", "5,1,2", "-n", "-Q", "60", "-N", "2",
          "192.0.2.1"}},
        // Capabilities come first; a setting acts on what they left.
        {request(url + R"(,"hv-ping.test.continuous-ping-spacing":6000,"test.common.flag.debug-on-error":true)",
                 R"("PacketLossThreshold":20,"PacketLossWindowLength":9000,"ProbeSpacing":3000)"),
         argv({"-I", "-4", "--ping=128", "-q", "20", "-z", "3000", "--packet-loss-threshold=20",
               "--packet-loss-window-size=3"})},
        {request(url + R"(,"hv-ping.test.continuous-ping-spacing":6000,"test.common.flag.debug-on-error":true)",
                 R"("DebugOnError":false)"),
         argv({"-I", "-4", "--ping=128", "-q", "10", "-z", "6000"})},
        {request(url + R"(,"hv-ping.test.continuous-ping-spacing":6000)",
                 R"("ForbidPartialResults":true,"DebugOnError":true)"),
         argv({"-I", "-4", "--ping=128", "-q", "10", "-z", "6000"})},
        // A malformed time-out is forgiven when the setting is there.
        {request(url + R"(,"common.test.max-step-time":500)", R"("Timeout":60)"),
         {"-I", "-4", "--ping=128", "-q", "5", "-w", "2,0,0", "-n", "-Q", "60", "-N", "1", "192.0.2.1"}},
        {request(url + R"(,"test.common.use-ipv6":true)"), argv({"-I", "-4", "--ping=128", "-q", "5"})},
    };
    // Each case builds its own box, so the single recorded call belongs to that case.
    for (const auto& c : cases) {
        PingBox box;
        box.tool_from_fixtures({{"answered.out", 0}});
        auto r = box.run_json(c.line);
        // On failure the request line and the wrapper's stderr are both printed.
        EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
        ASSERT_EQ(box.calls().size(), 1u) << c.line;
        EXPECT_EQ(box.calls()[0], c.tool_argv) << c.line;
    }
}

TEST(PingJsonInput, DocumentEchoesTheRequestAndLogsWhatIsIgnored) {
    PING_NEEDS_SANDBOX();
    PingBox box;
    box.tool_from_fixtures({{"answered.out", 0}});
    // The request mixes a known capability, an unknown capability and an unknown setting. The
    // unknown ones only produce warnings, and the run still exits 0.
    auto r = box.run_json(request(
        R"("test.common.multi-test-node-id":7,"no.such.capability":1,)" + url + R"(,"test.common.use-ipv6":true)",
        R"("NoSuchSetting":true)"));
    EXPECT_EQ(r.status, 0);
    std::string expected = pingtest::fixture("answered.json");
    // Inserting with a count of 0 adds the node-id member just before the host name, the only
    // change from the fixture.
    expected.replace(expected.find(R"("common.results.host.name")"), 0, R"("test.common.multi-test-node-id":7,)");
    EXPECT_EQ(r.out, expected);
    const std::string err = pingtest::without_times(r.err);
    // Each fragment must appear somewhere in stderr, in any order. The native input line logs the
    // command string with 2>&1 appended. The last fragment has no newline, so only the start of
    // the tool-output line is matched.
    for (const char* line :
         {"[WARNING] T - Unrecognized option: no.such.capability\n",
          "[WARNING] T - Unrecognized setting: NoSuchSetting\n",
          "[INFO] T - Fall-back mechanism triggered for [192.0.2.1]. Host is in IPv4, hence running traceroute in "
          "IPv4\n",
          "[NATIVE INPUT] T - /opt/Halvorn/Tools/traceroute/HV_traceroute -I -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 "
          "192.0.2.1 2>&1 (JSON output: yes)\n",
          "[NATIVE OUTPUT] T - ping to target.example (192.0.2.1)"}) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\nin\n" << err;
    }
}

TEST(PingJsonInput, ErrorsOfCapabilitiesAndSettings) {
    PING_NEEDS_SANDBOX();
    // A bad capability yields three lines: a warning with the message, an error naming the
    // capability, then a fatal line repeating the message. A bad setting goes straight to the
    // fatal line.
    auto capability_failure = [](const std::string& message, const std::string& name) {
        return "[WARNING] T - " + message + "\n[ERROR] T - Capability " + name +
               " is malformed and no related Setting is available\nFatal error: " + message + "\n";
    };
    // 3000000000 is beyond the 32-bit int limit of 2147483647, so it is typed Number, not Int. A
    // repeated url key is reported as a duplicate host naming both values. The monitor.state value
    // is itself JSON inside a string: StepResults [1] has no OtherData where the host name could
    // be added. A missing or empty destination is a direct fatal error without the capability
    // lines.
    struct Case {
        std::string line;
        std::string err;
    } const cases[] = {
        {request(url, R"("Ttl":64.5)"),
         "Fatal error: Setting Ttl is supposed to be Int and not Number "
         "(hv-ping.results.error.wrong-argument-value)\n"},
        {request(url, R"("Ttl":"64")"),
         "Fatal error: Setting Ttl is supposed to be Int and not String "
         "(hv-ping.results.error.wrong-argument-value)\n"},
        {request(url, R"("LooseMatch":1)"),
         "Fatal error: Setting LooseMatch is supposed to be Bool and not Number "
         "(hv-ping.results.error.wrong-argument-value)\n"},
        {request(url, R"("Probes":3000000000)"),
         "Fatal error: Setting Probes is supposed to be Int and not Number "
         "(hv-ping.results.error.wrong-argument-value)\n"},
        {request(url, R"("Ttl":20)"),
         "Fatal error: TTL of 20 under the limit of 32 (hv-ping.results.error.out-of-bounds-argument)\n"},
        {request(R"("test.common.url":5)"),
         capability_failure("Capability test.common.url is supposed to be String and not Number "
                            "(hv-ping.results.error.wrong-argument-value)",
                            "test.common.url")},
        {request(url + R"(,"test.common.multi-test-node-id":"7")"),
         capability_failure("Capability test.common.multi-test-node-id is supposed to be Int and not String "
                            "(hv-ping.results.error.wrong-argument-value)",
                            "test.common.multi-test-node-id")},
        {request(R"("test.common.url":"hv-traceroute://192.0.2.1")"),
         capability_failure("Invalid mode [hv-traceroute] in url [hv-traceroute://192.0.2.1] "
                            "(hv-ping.results.error.trace-mode-not-specified)",
                            "test.common.url")},
        {request(R"("test.common.url":"hv-ping://192.0.2.1:70000")"),
         capability_failure("Port 70000 over the limit of 65535 (hv-ping.results.error.out-of-bounds-argument)",
                            "test.common.url")},
        {request(R"("test.common.url":"hv-ping://192.0.2.1:80x")"),
         capability_failure("Capability test.common.url is not a properly formatted url: Port is not totally integer "
                            "(hv-ping.results.error.wrong-argument-value)",
                            "test.common.url")},
        {request(R"("test.common.url":"192.0.2.1")"),
         capability_failure("Capability test.common.url is not a properly formatted url: Missing :// "
                            "(hv-ping.results.error.wrong-argument-value)",
                            "test.common.url")},
        {request(url + R"(,"test.common.url":"hv-ping://192.0.2.2")"),
         capability_failure("Duplicate destination hosts: [192.0.2.1] and [hv-ping://192.0.2.2] "
                            "(hv-ping.results.error.duplicate-host)",
                            "test.common.url")},
        {request(url + R"(,"common.test.max-step-time":500)"),
         capability_failure("Timeout of 500 over the limit of 300 (hv-ping.results.error.out-of-bounds-argument)",
                            "common.test.max-step-time")},
        {request(url + R"(,"hv-ping.test.continuous-ping-spacing":0)"),
         capability_failure(
             "Probe spacing of 0ms under the limit of 1ms (hv-ping.results.error.out-of-bounds-argument)",
             "hv-ping.test.continuous-ping-spacing")},
        {request(url + R"(,"test.common.monitor.state":"not a document")"),
         capability_failure("Invalid JSON (hv-ping.results.error.wrong-argument-value)", "test.common.monitor.state")},
        {request(url + R"(,"test.common.monitor.state":"{}")"),
         capability_failure("Missing MonitorResults (hv-ping.results.error.wrong-argument-value)",
                            "test.common.monitor.state")},
        {request(url + R"(,"test.common.monitor.state":"{\"MonitorResults\":[{\"StepResults\":[1],\"OtherData\":{}}],)"
                       R"(\"OtherData\":{}}")"),
         capability_failure("Attempt to add OtherData with key common.results.host.name at result ID 0, step ID 0, "
                            "with no OtherData available (hv-ping.results.error.wrong-argument-value)",
                            "test.common.monitor.state")},
        // Without a URL there is nothing to ping.
        {request(R"("test.common.use-ipv6":false)"),
         "Fatal error: Missing destination (hv-ping.results.error.missing-host)\n"},
        {request(R"("test.common.url":"hv-ping-tcp://")"),
         "Fatal error: Missing destination (hv-ping.results.error.missing-host)\n"},
    };
    // One box with a stub installed serves every case, so the final check covers all of them
    // together.
    PingBox box;
    box.tool_from_fixtures({{"answered.out", 0}});
    for (const auto& c : cases) {
        auto r = box.run_json(c.line);
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(r.out, "") << c.line;
        EXPECT_EQ(pingtest::without_times(r.err), c.err) << c.line;
    }
    // No failing request reached the tool.
    EXPECT_TRUE(box.calls().empty());
}

}  // namespace
