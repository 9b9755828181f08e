// Runs of the ping program against fake native tools: documents, the failure scan, the
// fall-back to plain TCP, resumable partial results, text mode and signals.

#include "ping/PingBox.hpp"
#include "wrapper/Json.hpp"

#include <gtest/gtest.h>

namespace {

using hvtest::Argv;
using pingtest::PingBox;

// The fixed install path of the native tool, as it appears in the privilege messages below.
const std::string tool = pingtest::tool_path;

// Each case lets the fake tool print a fixture with a given exit status, then compares the
// program's status, standard output and standard error. With -j the output is a JSON document;
// without it, the text form. A connect failure still prints a document with -j, but nothing on
// standard output in text mode, with the same ERROR line and status 1. A first line that is not a
// ping header ends as an internal error with no document.
TEST(PingRun, DocumentsAndTextsOfToolOutputs) {
    PING_NEEDS_SANDBOX();
    struct Case {
        std::vector<std::string> args;
        std::string output;  // fixture
        int tool_status;
        int status;
        std::string out;  // expected standard output
        std::string err;  // expected standard error, times replaced
    } const cases[] = {
        {{"-j", "-I", "192.0.2.1"}, "answered.out", 0, 0, pingtest::fixture("answered.json"), ""},
        {{"-j", "-q", "3", "-I", "192.0.2.1"}, "unreachable.out", 0, 0, pingtest::fixture("unreachable.json"), ""},
        {{"-j", "-q", "3", "-I", "192.0.2.1"},
         "other-responder.out",
         0,
         0,
         pingtest::fixture("other-responder.json"),
         ""},
        {{"-j", "-q", "3", "-I", "192.0.2.1"}, "timeout.out", 0, 0, pingtest::fixture("timeout.json"), ""},
        {{"-j", "-v", "-z", "6000", "-I", "192.0.2.1"}, "violation.out", 0, 0, pingtest::fixture("violation.json"), ""},
        {{"-I", "192.0.2.1"},
         "answered.out",
         0,
         0,
         "ping to target.example (192.0.2.1), 128 ttl, 60 byte packets\n 1  192.0.2.1  0.512 ms  D=0.001\n",
         ""},
        {{"-j", "-I", "192.0.2.1"},
         "connect-failure.out",
         1,
         1,
         pingtest::fixture("connect-failure-document.json"),
         "[ERROR] T - connect: Network is unreachable (hv-ping.results.error.network-unreachable)\n"},
        {{"-I", "192.0.2.1"},
         "connect-failure.out",
         1,
         1,
         "",
         "[ERROR] T - connect: Network is unreachable (hv-ping.results.error.network-unreachable)\n"},
        {{"-j", "-I", "192.0.2.1"},
         "bad-first-line.out",
         0,
         1,
         "",
         "Internal error: Parsing error. Weird first line, expected \"ping\" but got [traceroute] in line traceroute "
         "to "
         "192.0.2.1 (192.0.2.1), 30 hops max, 60 byte packets\n"},
    };
    // A new box per case, so the fake tool's answers and recorded calls never carry over.
    for (const auto& c : cases) {
        PingBox box;
        box.tool_from_fixtures({{c.output, c.tool_status}});
        auto r = box.run(c.args);
        EXPECT_EQ(r.status, c.status) << c.output;
        EXPECT_EQ(r.out, c.out) << c.output;
        EXPECT_EQ(pingtest::without_times(r.err), c.err) << c.output;
    }
}

// Output the parser refuses ends the run with status 1, nothing on standard output, and the
// parser's text after "Internal error: ". The header in first is accepted, so later cases reach
// the hop, duration and MSS lines; the ICMP-code messages carry no "in line" part.
TEST(PingRun, ParseErrorsEndWithTheirTexts) {
    PING_NEEDS_SANDBOX();
    const std::string first = "ping to x (192.0.2.1), 128 hops max\n";
    struct Case {
        std::string output;
        std::string err;
    } const cases[] = {
        {"ping from x (192.0.2.1)\n",
         "Parsing error. Weird first line, expected \"to\" after \"ping\" but got [from] in line ping from x "
         "(192.0.2.1)"},
        {"ping to x 192.0.2.1\n", "Parsing error. Missing right bracket in [192.0.2.1] in line ping to x 192.0.2.1"},
        {first + "hop 1\n", "Parsing error. Hop number expected, got [hop] in line hop 1"},
        {first + "Packet loss: 5%\n", "Parsing error. Hop number expected, got [Packet] in line Packet loss: 5%"},
        {first + " 1  x.example (192.0.2.1)  1 ms\n",
         "Parsing error. Unexpected '(' found (no-resolve while pinging) in line  1  x.example (192.0.2.1)  1 ms"},
        {first + " 1  192.0.2.1  1 sec\n", "Parsing error. Expected 'ms' but found [sec] in line  1  192.0.2.1  1 sec"},
        {first + " 1  192.0.2.1  1\n", "Parsing error. Expected 'ms' but found [] in line  1  192.0.2.1  1"},
        {first + " 1  192.0.2.1  1 ms !\n", "Parsing error. ICMP error code malformed: Expected number, got []"},
        {first + " 1  192.0.2.1  1 ms !1a\n", "Parsing error. ICMP error code malformed: Expected number, got [1a]"},
        {first + "Duration: soon\n", "Parsing error. Number expected, got [soon] in line Duration: soon"},
        {first + "MSS:\n", "Parsing error. Number expected, got [] in line MSS:"},
    };
    for (const auto& c : cases) {
        PingBox box;
        // The tool's output is given as literal text here, not read from a fixture.
        box.tool({{c.output, 0}});
        auto r = box.run({"-j", "-I", "192.0.2.1"});
        EXPECT_EQ(r.status, 1) << c.output;
        EXPECT_EQ(r.out, "") << c.output;
        EXPECT_EQ(r.err, "Internal error: " + c.err + "\n") << c.output;
    }
}

// A non-zero tool exit has its text matched against known failure messages. Missing privileges are
// fatal and print no document; resolution, address-family and connect failures print a document
// holding only the host name, the error code and sometimes details. The resolution text wins over
// the SACK text after it, and the address-family text over the connect text. An unknown text with
// status 2 becomes an internal error naming that status.
TEST(PingRun, FailureScanInOrder) {
    PING_NEEDS_SANDBOX();
    const std::string skeleton_head = R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{)"
                                      R"("common.results.host.name":"192.0.2.1",)";
    const std::string skeleton_tail = R"(},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})";
    struct Case {
        std::string output;
        int tool_status;
        std::string out;
        std::string err;
    } const cases[] = {
        {"You do not have enough privileges\nPermission denied\n", 1, "",
         "Fatal error: Missing privileges. Please check capabilities of " + tool +
             " (hv-ping.results.error.missing-privileges)\n"},
        {"sh: 1: " + tool + ": Permission denied\n", 126, "",
         "Fatal error: Missing privileges. Please check permissions of " + tool +
             " (hv-ping.results.error.missing-privileges)\n"},
        {"x: Name or service not known\nMissing SACK options\n", 1,
         skeleton_head + R"("common.results.error-code":"hv-ping.results.error.resolution-failed")" + skeleton_tail,
         "[ERROR] T - Name or service not known (hv-ping.results.error.resolution-failed)\n"},
        {"Address family for hostname not supported\nconnect: refused\n", 1,
         skeleton_head +
             R"("common.results.error-details":"Address family not supported",)"
             R"("common.results.error-code":"hv-ping.results.error.address-failure")" +
             skeleton_tail,
         "[ERROR] T - Address family not supported (hv-ping.results.error.address-failure)\n"},
        {"socket: Address family not supported by protocol\n", 1,
         skeleton_head +
             R"("common.results.error-details":"Address family not supported",)"
             R"("common.results.error-code":"hv-ping.results.error.address-failure")" +
             skeleton_tail,
         "[ERROR] T - Address family not supported (hv-ping.results.error.address-failure)\n"},
        {"TCP connect: Connection refused", 1,
         skeleton_head +
             R"("common.results.error-details":"connect: Connection refused",)"
             R"("common.results.error-code":"hv-ping.results.error.network-unreachable")" +
             skeleton_tail,
         "[ERROR] T - connect: Connection refused (hv-ping.results.error.network-unreachable)\n"},
        {"Segmentation fault\n", 2, "", "Internal error: Native tool returned 2\n"},
        // A tool that ends with status 0 is never scanned.
        {"ping to x (192.0.2.1): Permission denied\n 1  192.0.2.1  1 ms\n", 0, "", ""},
    };
    for (const auto& c : cases) {
        PingBox box;
        box.tool({{c.output, c.tool_status}});
        auto r = box.run({"-j", "-q", "1", "-I", "192.0.2.1"});
        // A case with empty out and err is one that should succeed; its document is not compared,
        // only the status and an empty standard error.
        EXPECT_EQ(r.status, c.out.empty() && c.err.empty() ? 0 : 1) << c.output;
        if (!c.out.empty() || !c.err.empty()) {
            EXPECT_EQ(r.out, c.out) << c.output;
        }
        EXPECT_EQ(pingtest::without_times(r.err), c.err) << c.output;
    }
}

// The answered document with the fall-back reason.
std::string answered_with_reason(const std::string& word) {
    // The result is answered.json with the reason key inserted right after the duration entry, so
    // the fixture must contain that entry exactly as written in after.
    std::string document = pingtest::fixture("answered.json");
    const std::string after = R"("hv-ping.results.duration.ms":4012.25)";
    document.insert(document.find(after) + after.size(),
                    R"(,"hv-ping.results.fall-back-reason":"hv-ping.results.fall-back-reason.)" + word + "\"");
    return document;
}

// The first call, in-session TCP (--tcpdata), ends with the SACK failure. The program then runs
// the tool once more as plain TCP, gets the answered output and prints its document with the
// fall-back reason, logging the change as an INPUT CHANGE.
TEST(PingRun, InSessionTcpFallsBackToTcpOnce) {
    PING_NEEDS_SANDBOX();
    PingBox box;
    box.tool_from_fixtures({{"sack-failure.out", 1}, {"answered.out", 0}});
    auto r = box.run({"-j", "-d", "-i", "192.0.2.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, answered_with_reason("malformed-sack-option"));
    ASSERT_EQ(box.calls().size(), 2u);
    EXPECT_EQ(box.calls()[0][0], "--tcpdata");
    // The second argv must equal the first with only the protocol flag swapped, so every other
    // option is carried over unchanged.
    Argv second = box.calls()[0];
    second[0] = "-T";
    EXPECT_EQ(box.calls()[1], second);
    EXPECT_NE(pingtest::without_times(r.err).find(
                  "[INPUT CHANGE] T - Fall-back to TCP because: fall-back-reason.malformed-sack-option\n"),
              std::string::npos)
        << r.err;
}

// The tool checks SACK only inside a session: a plain-TCP run never reports a SACK problem.
// Should one do so anyway, with the text on a line of its own as the tool prints its
// failures, the reason is taken, there is no further attempt, and the parser refuses the
// line as it refuses every line outside its grammar.
TEST(PingRun, SackTextOfAPlainTcpRunEndsTheAttempts) {
    // The call count shows where the attempts stopped: after the one fall-back in the first case,
    // and at the first call in the second. In both, the last fake answer is never used.
    PING_NEEDS_SANDBOX();
    struct Case {
        std::vector<std::pair<std::string, int>> outputs;
        std::vector<std::string> args;
        std::size_t calls;
        std::string err;
    } const cases[] = {
        {{{"sack-failure.out", 1}, {"sack-retry-failure.out", 1}, {"answered.out", 0}},
         {"-j", "-q", "1", "-i", "192.0.2.1"},
         2,
         "Internal error: Parsing error. Hop number expected, got [Missing] in line Missing SACK options\n"},
        {{{"sack-not-permitted.out", 1}, {"answered.out", 0}},
         {"-j", "-q", "2", "-T", "192.0.2.1"},
         1,
         "Internal error: Parsing error. Weird first line, expected \"ping\" but got [TCP] in line TCP SACK not "
         "permitted from destination\n"},
    };
    for (const auto& c : cases) {
        PingBox box;
        box.tool_from_fixtures(c.outputs);
        auto r = box.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(box.calls().size(), c.calls);
    }
}

// With -f the SACK failure of the first call ends the run: a single call, status 0, two null RTT
// metrics for -q 2, the sack-issue code and the matching reason.
TEST(PingRun, NoFallBackWhenNotAllowed) {
    PING_NEEDS_SANDBOX();
    // In-session TCP measured nothing: the output is not read.
    const std::string head =
        R"({"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":{"hv-ping.results.rtt":"null"}},)"
        R"({"MetricData":{"hv-ping.results.rtt":"null"}}],"OtherData":{"common.results.host.name":"192.0.2.1",)"
        R"("common.results.error-code":"hv-ping.results.error.sack-issue","hv-ping.results.duration.ms":0,)"
        R"("hv-ping.results.fall-back-reason":"hv-ping.results.fall-back-reason.)";
    const std::string tail = R"("},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})";
    // Each fixture is paired with the fall-back reason it must produce: a malformed SACK option,
    // or SACK not permitted by the destination.
    const std::pair<std::string, std::string> cases[] = {
        {"sack-failure.out", "malformed-sack-option"},
        {"sack-not-permitted.out", "tcp-sack-not-permitted"},
    };
    for (const auto& [output, reason] : cases) {
        PingBox box;
        box.tool_from_fixtures({{output, 1}, {"answered.out", 0}});
        auto r = box.run({"-j", "-f", "-q", "2", "-i", "192.0.2.1"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(box.calls().size(), 1u);
        // The measured duration differs from run to run, so it is set to 0 before the comparison.
        EXPECT_EQ(pingtest::without_measured_duration(r.out), head + reason + tail);
    }
}

// The string value `key` of the result's OtherData in a printed document.
std::string result_data(const std::string& document, const char* key) {
    // A document that fails to parse, or that lacks the key, yields an empty string, and the
    // caller's search in it then fails.
    Network_tools::json::Document parsed;
    if (!Network_tools::json::parse_bounded(parsed, document)) {
        return "";
    }
    const auto& data = parsed["MonitorResults"][0]["OtherData"];
    return data.HasMember(key) ? data[key].GetString() : "";
}

std::string json_string(const std::string& text) {
    // rapidjson's Writer emits the text as a quoted, escaped JSON string, so a whole saved-state
    // document can be embedded as the value of test.common.monitor.state.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    return buffer.GetString();
}

// The first run, with a packet-loss threshold of 20 at a 6000 ms spacing, stops on a violation and
// returns its state in the result's OtherData; the second run passes that state back. The tool is
// then asked for the 7 missing probes with -Q 52, which matches the default 70 less the 18 whole
// seconds of the saved 18000.25 ms. The printed document joins the three saved results with the
// seven new ones.
TEST(PingRun, PacketLossViolationResumesFromItsSavedState) {
    PING_NEEDS_SANDBOX();
    PingBox box;
    box.tool_from_fixtures({{"violation.out", 0}, {"resume.out", 0}});
    const std::string common = R"("test.common.url":"hv-ping://192.0.2.1","hv-ping.test.continuous-ping-spacing":6000)";
    auto first = box.run_json(R"({"Capabilities":{)" + common +
                              R"(,"test.common.flag.debug-on-error":true},"Settings":{"PacketLossThreshold":20}})");
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string state = result_data(first.out, "common.results.monitor.state");
    // The saved state holds blanks ("Host unreachable"): it must come back whole.
    ASSERT_NE(state.find("Host unreachable"), std::string::npos);

    auto second = box.run_json(R"({"Capabilities":{)" + common + R"(,"test.common.monitor.state":)" +
                               json_string(state) + R"(},"Settings":{}})");
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_EQ(box.calls().size(), 2u);
    // -q 7 is the saved missing-probe count and -z 6000 the continuous-ping spacing of the
    // request.
    EXPECT_EQ(box.calls()[1], (Argv{"-I", "-4", "--ping=128", "-q", "7", "-z", "6000", "-w", "2,0,0", "-n", "-Q", "52",
                                    "-N", "1", "192.0.2.1"}));
    EXPECT_EQ(second.out,
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":{"hv-ping.results.rtt":"0.512"}},)"
              R"({"MetricData":{"hv-ping.results.rtt":"null","common.results.error-code":)"
              R"("hv-ping.results.error.destination-unreachable","common.results.error-details":"Host unreachable"}},)"
              R"({"MetricData":{"hv-ping.results.rtt":"null"}},{"MetricData":{"hv-ping.results.rtt":"0.700"}},)"
              R"({"MetricData":{"hv-ping.results.rtt":"0.800"}},{"MetricData":{"hv-ping.results.rtt":"0.900"}},)"
              R"({"MetricData":{"hv-ping.results.rtt":"null"}},{"MetricData":{"hv-ping.results.rtt":"1.100"}},)"
              R"({"MetricData":{"hv-ping.results.rtt":"1.200"}},{"MetricData":{"hv-ping.results.rtt":"1.300"}}],)"
              R"("OtherData":{"common.results.host.name":"192.0.2.1","common.results.host.address":"192.0.2.1",)"
              R"("hv-ping.results.duration.ms":60000.25},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})");
    const std::string err = pingtest::without_times(second.err);
    // Each value read from the saved state is logged, in this order.
    EXPECT_NE(err.find("[INFO] T - Partial results detected, missing number of probes set to 7\n"
                       "[INFO] T - Partial results detected, starting RTT set to 3\n"
                       "[INFO] T - Partial results detected, timeout count set to 1\n"
                       "[INFO] T - Partial results detected, unreachable count set to 1\n"
                       "[INFO] T - Starting duration detected, starting duration set to 18000.250000\n"
                       "[INFO] T - Total timeout modified to 52\n"
                       "[INFO] T - Partial results detected, address set to 192.0.2.1\n"),
              std::string::npos)
        << err;
}

TEST(PingRun, RequestsAndSavedStatesBeyondTheLimitsAreRefusedBeforeTheTool) {
    PING_NEEDS_SANDBOX();
    // resume wraps the given step data in a saved-state document and embeds it, escaped, in a
    // request at a 6000 ms spacing.
    auto resume = [](const std::string& step_data) {
        const std::string state = R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{)" + step_data +
                                  R"(},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})";
        return R"({"Capabilities":{"test.common.url":"hv-ping://192.0.2.1","hv-ping.test.continuous-ping-spacing":)"
               R"(6000,"test.common.monitor.state":)" +
               json_string(state) + R"(},"Settings":{}})";
    };
    // Limits traced by the rows: at most 1000 missing probes and a 300000 ms starting duration,
    // and a starting RTT of at most 65531, which with the 5 missing probes reaches 65536. A
    // continuous ping at 1 ms asks for 60000 / 1 = 60000 probes, over 1000. A starting RTT given
    // as a string is refused by its type.
    struct Case {
        std::string line;
        std::string err;
    } const cases[] = {
        {resume(R"("hv-ping.results.missing-probes":5000)"),
         "Probes of 5000 over the limit of 1000 (hv-ping.results.error.out-of-bounds-argument)"},
        {resume(R"("hv-ping.results.duration.ms":400000)"),
         "Starting duration of 400000.000000 over the limit of 300000 (hv-ping.results.error.out-of-bounds-argument)"},
        // The resumed probes must fit behind those already recorded: 65531 + 5 fill the document.
        {resume(R"("hv-ping.results.missing-probes":5,"hv-ping.results.starting-rtt":65535)"),
         "Starting RTT of 65535 over the limit of 65531 (hv-ping.results.error.out-of-bounds-argument)"},
        // Neither forbidding partial results nor a saved state without its probe count lifts the
        // limit of a continuous ping (60 s at 1 ms).
        {R"({"Capabilities":{"test.common.url":"hv-ping://192.0.2.1","hv-ping.test.continuous-ping-spacing":1},)"
         R"("Settings":{"ForbidPartialResults":true}})",
         "High frequency probes of 60000 over the limit of 1000 (hv-ping.results.error.out-of-bounds-argument)"},
        {R"({"Capabilities":{"test.common.url":"hv-ping://192.0.2.1","hv-ping.test.continuous-ping-spacing":1,)"
         R"("test.common.monitor.state":)" +
             json_string(R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{)"
                         R"("hv-ping.results.starting-rtt":3},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})") +
             "},\"Settings\":{}}",
         "High frequency probes of 60000 over the limit of 1000 (hv-ping.results.error.out-of-bounds-argument)"},
        {resume(R"("hv-ping.results.starting-rtt":"3")"),
         "Partial result hv-ping.results.starting-rtt is supposed to be Int and not String "
         "(hv-ping.results.error.wrong-argument-value)"},
    };
    // Every refused request still ends with status 1, a document carrying an error code, and an
    // ERROR line naming the limit, and the tool is never started.
    for (const auto& c : cases) {
        PingBox box;
        box.tool_from_fixtures({{"answered.out", 0}});
        auto r = box.run_json(c.line);
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_NE(r.out.find("\"common.results.error-code\":\"hv-ping.results.error."), std::string::npos) << r.out;
        EXPECT_NE(pingtest::without_times(r.err).find("[ERROR] T - " + c.err + "\n"), std::string::npos) << r.err;
        EXPECT_TRUE(box.calls().empty());
    }
}

// The saved state holds only starting-rtt: each absent key draws a WARNING and the present one an
// INFO line, in the order the keys are read, and the run still goes ahead.
TEST(PingRun, ResumeWithOneSavedKeyWarnsOfTheOthers) {
    PING_NEEDS_SANDBOX();
    PingBox box;
    box.tool_from_fixtures({{"answered.out", 0}});
    const std::string state =
        R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{)"
        R"("hv-ping.results.starting-rtt":0},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})";
    auto r = box.run_json(R"({"Capabilities":{"test.common.url":"hv-ping://192.0.2.1",)"
                          R"("test.common.monitor.state":)" +
                          json_string(state) + R"(},"Settings":{"ProbeSpacing":12000}})");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string err = pingtest::without_times(r.err);
    EXPECT_NE(err.find("[WARNING] T - Missing hv-ping.results.missing-probes\n"
                       "[INFO] T - Partial results detected, starting RTT set to 0\n"
                       "[WARNING] T - Missing hv-ping.results.timeout-count\n"
                       "[WARNING] T - Missing hv-ping.results.unreachable-count\n"
                       "[WARNING] T - Missing hv-ping.results.duration.ms\n"
                       "[WARNING] T - Missing common.results.host.address\n"),
              std::string::npos)
        << err;
    ASSERT_EQ(box.calls().size(), 1u);
    // With no saved count or duration the call keeps -q 5, which also equals 60000 / 12000, and
    // the default -Q 70; ProbeSpacing 12000 gives -z 12000.
    EXPECT_EQ(box.calls()[0], (Argv{"-I", "-4", "--ping=128", "-q", "5", "-z", "12000", "-w", "2,0,0", "-n", "-Q", "70",
                                    "-N", "1", "192.0.2.1"}));
}

// The hosts file maps target.test to an IPv4 address only, so the IPv6 request falls back to IPv4,
// logged as INFO, and the tool receives -4 together with the name itself.
TEST(PingRun, NamesResolvedByFamily) {
    PING_NEEDS_SANDBOX();
    PingBox box;
    box.sandbox.set_hosts("192.0.2.5 target.test\n");
    box.tool_from_fixtures({{"answered.out", 0}});
    auto r = box.run_json(R"({"Capabilities":{"test.common.url":"hv-ping://target.test","test.common.use-ipv6":true},)"
                          R"("Settings":{}})");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        pingtest::without_times(r.err).find("[INFO] T - Fall-back mechanism triggered for [target.test]. No address "
                                            "found for host in IPv6, running ping in IPv4\n"),
        std::string::npos)
        << r.err;
    ASSERT_EQ(box.calls().size(), 1u);
    EXPECT_EQ(box.calls()[0][1], "-4");
    EXPECT_EQ(box.calls()[0].back(), "target.test");  // the tool resolves the name itself

    // nowhere.test is not in the hosts file, so the run ends with status 1 and a document holding
    // the name and resolution-failed, with no address.
    auto unknown = box.run({"-j", "-I", "nowhere.test"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out,
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{"common.results.host.name":)"
              R"("nowhere.test","common.results.error-code":"hv-ping.results.error.resolution-failed"},)"
              R"("PageResults":{}}],"OtherData":{}}],"OtherData":{}})");
}

// The fake answer holds back for 300 s, and SIGTERM is sent once the calls file exists, that is
// once the tool has started. The run must not time out; it must end with status 1, no document,
// and "Terminated" on standard error.
TEST(PingRun, SigtermDuringASlowToolEndsBothAtOnce) {
    PING_NEEDS_SANDBOX();
    PingBox box;
    box.tool({{pingtest::fixture("answered.out"), 0, 300}});
    // The signal goes to ping itself, once the tool runs; the run's limit lies far below the
    // tool's 300 s, so a ping that waited for its tool would be killed there.
    hvtest::RunOptions options;
    // argv is set here, so run(options) keeps it instead of putting in the program alone.
    options.argv = {pingtest::program, "-j", "-I", "192.0.2.1"};
    options.signal_when = hvtest::SignalWhen::file_exists(SIGTERM, box.calls_file());
    auto r = box.run(options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Terminated\n");
}

}  // namespace
