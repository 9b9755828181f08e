// The tickwright program as a process, in private network and mount namespaces where only
// loopback exists: help, refused command lines and stdin documents, and documents of runs
// that reach no NTP server.

#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"
#include "lab/transport/LoopbackNamespace.hpp"
#include "lab/transport/LoopbackPeers.hpp"
#include "ntp/NtpResponder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <regex>

namespace {

using hvtest::RunResult;
using nlohmann::json;
using namespace std::chrono_literals;

// The path is joined at compile time from the HV_BIN_DIR macro, so that macro must expand to a
// string literal naming the directory that holds the built program.
std::string const Program = HV_BIN_DIR "/tickwright";

// Runs the program with `args` after its own path as argv[0], optionally feeding `stdinText`. By
// default each call gets a fresh default Sandbox, a temporary that lives until the call returns.
// Tests that need hosts, resolver files or a network namespace pass their own.
RunResult RunTickwright(std::vector<std::string> args, std::optional<std::string> stdinText = std::nullopt,
              hvtest::Sandbox const& box = hvtest::Sandbox()) {
    // `args` is taken by value, so prepending the program path leaves the caller's vector as it
    // was.
    args.insert(args.begin(), Program);
    hvtest::RunOptions options;
    options.argv = args;
    options.stdin_text = std::move(stdinText);
    return box.run(options);
}

// Log lines as the logger writes them: time, level, identifier, message.
std::vector<std::string> Messages(std::string const& err, std::string const& level, std::string const& id) {
    // The whole line must match: a millisecond timestamp, then `[level][ID=id]`, then one space,
    // and group 1 is the rest. `level` and `id` go into the pattern unescaped, so they must hold
    // no regex metacharacters. An empty `id` matches `[ID=]`, and an empty message still yields an
    // empty string.
    std::regex const line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[)" + level + R"(\]\[ID=)" + id + R"(\] (.*)$)");
    std::vector<std::string> messages;
    std::istringstream lines(err);
    // getline strips the newline. Lines that don't match are dropped, such as the continuation
    // lines of a multi-line message or other levels and identifiers.
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line)) {
            messages.push_back(match[1]);
        }
    }
    return messages;
}

// Help is expected as exactly one INF record under the empty identifier with an empty message. The
// help body follows on the lines after it, and nothing goes to standard output.
TEST(Tickwright, HelpGoesToStandardError) {
    REQUIRE_SANDBOX();
    for (std::string const flag : {"-h", "--help"}) {
        RunResult const r = RunTickwright({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Messages(r.err, "INF", ""), std::vector<std::string>{""}) << r.err;
        for (std::string const text : {
                 "Command Name: Tickwright\nCommand Description: NTP KSV prepares NTP server related metrics\n",
                 "Flags: -u, --url\nDatakey: /Capabilities/test.common.url\nDescription: The URL to connect to. "
                 "The format is <scheme>://<host>:<port>.\n    Only host is mandatory.\n    Supported scheme is: hv-ntp.\n",
                 "Flags: -6, --use-ipv6\nDatakey: /Capabilities/test.common.use-ipv6\n",
                 "Flags: -i, --test-id\nDatakey: /Capabilities/common.test.test-id\nDescription: Test ID.\n",
                 "Flags: -t, --timeout\nDatakey: /Capabilities/common.test.max-step-time\n",
                 "Flags: -s, --send-receive-timeout\nDatakey: /Settings/SendReceiveTimeout\nDescription: SendReceive "
                 "timeout (in seconds). Set to 0 for no timeout.\n    Default: 3 seconds\n",
                 "Flags: -f, --data-directory\nDatakey: /Settings/DataDirectory\nDescription: Storage path for NTP "
                 "KSV.\nRequirement: Optional for CLI. Required for JSON.\n",
                 "Flags: -d, --debug\nDatakey: /Settings/DebugModeOn\nDescription: Enable debug mode (primarily "
                 "enables debug logging).\n        Default: false (disabled)\n",
                 "Flags: -h, --help\nDescription: Print help message.\n",
             }) {
            // Each block is looked up as a substring of standard error, so the order of blocks and
            // any text between them are not checked.
            EXPECT_NE(r.err.find(text), std::string::npos) << text;
        }
    }
}

// One refused run: the command line, an optional stdin document, and the expected error text.
struct Refused {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string message;  // after "NtpTestSession: Invalid test input: "
};

// Refused input: one error line under the empty identifier, no document, status 0.
TEST(Tickwright, RefusedInputPrintsNoDocument) {
    // Every refused case must end with status 0 and an empty standard output, with the reason
    // logged as the only ERR record.
    REQUIRE_SANDBOX();
    std::string const settings = R"("Settings":{"DataDirectory":"/d"})";
    for (Refused const& c : std::vector<Refused>{
             {{"-i", "abc"}, {}, "Expected option(-u) is not provided."},
             {{"-u"}, {}, "Option requires a value but none was provided."},
             {{"-u", "hv-ntp://h", "-x"}, {}, "Unknown flag provided: x"},
             {{"-u", "hv-ntp://h", "-t", "-1"}, {}, "Incorrect input provided for option: -t. Input validation failed for value: -1"},
             {{"-u", "hv-ntp://h:0"}, {},
              "NtpTestSessionPolicyFactory::CreateOrReturnHelpMessage failed: UrlComponents: Port must be a number "
              "between 1 and 65'535. Port number out of range. Provided: 0"},
             {{"-u", "hv-ntp://"}, {}, "NtpTestSessionPolicyFactory::CreateOrReturnHelpMessage failed: No hostname. Invalid URL: hv-ntp://"},
             {{}, R"({"Capabilities":{"test.common.url":"hv-ntp://h"}})", "Expected option(-f) is not provided."},
             {{}, R"({"Capabilities":{"test.common.url":"hv-ntp://h"},"Settings":{}})", "Expected option(-f) is not provided."},
             {{}, R"({"Capabilities":{},)" + settings + "}", "Expected option(-u) is not provided."},
             {{}, "not json", "Invalid JSON input provided. Failed to parse the input string."},
             {{}, R"({"Capabilities":{"test.common.url":"hv-ntp://h","common.test.max-step-time":-2},)" + settings + "}",
              "Incorrect input provided for option: -t. Input validation failed for value: -2"},
             {{}, R"({"Capabilities":{"test.common.url":"hv-ntp://h","test.common.use-ipv6":"yes"},)" + settings + "}",
              "Input value of type boolean was expected."},
         }) {
        // Each case runs in its own default sandbox. Cases with an empty command line all give a
        // stdin document for the program to read.
        RunResult const r = RunTickwright(c.args, c.input);
        // Labels failures with the stdin document when there is one, otherwise with the last
        // command-line argument.
        std::string const what = c.input ? *c.input : c.args.back();
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.out, "") << what;
        // Exactly one ERR record under the empty identifier, carrying the common prefix and the
        // case's message.
        EXPECT_EQ(Messages(r.err, "ERR", ""),
                  std::vector<std::string>{"NtpTestSession: Invalid test input: " + c.message})
            << what << "\n" << r.err;
    }
}

TEST(Tickwright, NoStandardInputWithinFiveSeconds) {
    REQUIRE_SANDBOX();
    hvtest::Sandbox box;
    hvtest::RunOptions options;
    options.argv = {Program};
    // With no arguments the program reads standard input. The pipe is kept open but given no text,
    // so the program must give up on its own.
    options.keep_stdin_open = true;
    options.stdin_text = "";
    RunResult const r = box.run(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The refusal must come no sooner than five seconds after start.
    EXPECT_GE(r.elapsed, 5000ms);
    auto const errors = Messages(r.err, "ERR", "");
    ASSERT_EQ(errors.size(), 1u) << r.err;
    // `rfind(prefix, 0) == 0` is a starts-with test. Only the prefix is checked, because the
    // reason text is not fixed here.
    EXPECT_EQ(errors[0].rfind("NtpTestSession: Invalid test input: ", 0), 0u) << errors[0];
}

// The status check doesn't stop the test. json::parse throws on an empty or invalid standard
// output, which fails the test through the exception.
json Document(RunResult const& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
}

// Reaches the first metric of the first step of the first monitor result. The document is assumed
// to have that nesting.
json const& MetricData(json const& document) {
    return document["MonitorResults"][0]["StepResults"][0]["Metrics"][0]["MetricData"];
}

// The step's OtherData object, which holds the error code and details when a run fails.
json const& StepOtherData(json const& document) { return document["MonitorResults"][0]["StepResults"][0]["OtherData"]; }

// Nothing listens on the port: the exchange waits out the budget and reports it.
TEST(Tickwright, SilentServerFromTheCommandLineAndFromJson) {
    REQUIRE_SANDBOX();
    // Both forms give the same test timeout of 1 s. The JSON form also sets a 5 s send/receive
    // timeout, and the shorter test timeout still decides the run. In the private network
    // namespace nothing listens on port 9.
    std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> const inputs = {
        {{"-u", "hv-ntp://127.0.0.1:9", "-t", "1", "-i", "abc"}, std::nullopt},
        {{},
         R"({"Capabilities":{"test.common.url":"hv-ntp://127.0.0.1:9","common.test.max-step-time":1,)"
         R"("common.test.test-id":"abc"},"Settings":{"DataDirectory":"/d","SendReceiveTimeout":5}})"},
    };
    for (auto const& [args, input] : inputs) {
        RunResult const r = RunTickwright(args, input);
        json const document = Document(r);
        EXPECT_EQ(StepOtherData(document),
                  json({{"common.results.error-code", "common.results.error.other.too-much-time"},
                        {"common.results.error-details", "NTP server response timed out"}}));
        json const& data = MetricData(document);
        EXPECT_EQ(data["common.test.test-id"], "abc");
        EXPECT_EQ(data["common.results.host.address"], "127.0.0.1");
        EXPECT_EQ(data["common.results.host.address.port"], 9);
        // The total leaves out the moment between the lookup and the exchange, so it may fall
        // a little short of the whole second that was waited.
        EXPECT_GE(data["common.results.metrics.duration.ms"].get<long>(), 900);
        // The whole measured duration is the receive wait, since the request went out at once and
        // no reply came.
        EXPECT_EQ(data["common.results.metrics.duration.ms"], data["common.results.metrics.receive.ms"]);
        // A failed exchange reports only common keys and none with the "hv-ntp." prefix.
        for (auto const& [key, value] : data.items()) {
            EXPECT_EQ(key.rfind("hv-ntp.", 0), std::string::npos) << key;
        }
        // The identifier is "Ntp:" followed by the test id given with -i, so these records are
        // told apart from the empty-identifier records of input checking.
        EXPECT_EQ(Messages(r.err, "INF", "Ntp:abc").back(),
                  "NtpClientError. Reason: NTP server response timed out for host: 127.0.0.1");
        // The document is the only output, without a newline.
        EXPECT_EQ(r.out.back(), '}');
    }
}

TEST(Tickwright, NamesResolveThroughTheSystemResolver) {
    REQUIRE_SANDBOX();
    hvtest::Sandbox box;
    // The sandbox's hosts file maps the test name to the IPv6 loopback. With -6 the program must
    // pick that address from the system resolver.
    box.set_hosts("127.0.0.1 localhost\n::1 ntp6.example.test\n");
    json const document = Document(RunTickwright({"-u", "hv-ntp://ntp6.example.test:9", "-t", "1", "-6"}, std::nullopt, box));
    EXPECT_EQ(MetricData(document)["common.results.host.name"], "ntp6.example.test");
    EXPECT_EQ(MetricData(document)["common.results.host.address"], "::1");
}

TEST(Tickwright, UnresolvableNameIsADocumentWithTheLookupError) {
    REQUIRE_SANDBOX();
    // The name is in no hosts file, and -d turns on debug logging. No test id is given, so the
    // identifier is just "Ntp:".
    RunResult const r = RunTickwright({"-u", "hv-ntp://nx.example.test", "-d"});
    json const document = Document(r);
    EXPECT_EQ(StepOtherData(document)["common.results.error-code"], "common.results.error.dns-resolution-failure");
    json const& data = MetricData(document);
    EXPECT_EQ(data["common.results.host.name"], "nx.example.test");
    // With no port in the URL the port is 123.
    EXPECT_EQ(data["common.results.host.address.port"], 123);
    // The lookup time is reported even though the lookup failed. No address or total duration is
    // reported.
    EXPECT_TRUE(data.contains("common.results.metrics.dns.ms"));
    EXPECT_FALSE(data.contains("common.results.host.address"));
    EXPECT_FALSE(data.contains("common.results.metrics.duration.ms"));
    // Debug mode shows the input first.
    auto const debug = Messages(r.err, "DBG", "Ntp:");
    ASSERT_FALSE(debug.empty()) << r.err;
    // The first debug record starts with the parsed policy, host and port first.
    EXPECT_EQ(debug[0].rfind("Test Input: NtpTestSessionPolicy: {Host: nx.example.test, Port: 123, ", 0), 0u);
}

}  // namespace

namespace {

// Once the request is out the program waits for the reply: a signal then ends it with the
// program's own line and status 1, and no document.
TEST(Tickwright, SignalsEndTheRunWithTheirLine) {
    REQUIRE_SANDBOX();
    struct Case {
        int signal;
        std::string line;
    };
    // The expected numbers and names are the standard Linux ones for these signals.
    for (Case const& c : {Case{SIGTERM, "[NTP KSV] Received signal (15): Terminated. Exiting...\n"},
                          Case{SIGINT, "[NTP KSV] Received signal (2): Interrupt. Exiting...\n"},
                          Case{SIGQUIT, "[NTP KSV] Received signal (3): Quit. Exiting...\n"},
                          Case{SIGABRT, "[NTP KSV] Received signal (6): Aborted. Exiting...\n"}}) {
        hvtest::Sandbox box;
        hvtest::RunOptions options;
        // The 60 s test timeout is far longer than the wait, so the run is ended by the signal and
        // not by its own budget.
        options.argv = {Program, "-u", "hv-ntp://127.0.0.1:9", "-t", "60"};
        // The signal is sent once this text shows up on standard error, which is the point where
        // the request is ready and the reply is awaited.
        options.signal_when = hvtest::SignalWhen::printed_to_stderr(c.signal, "Prepared NTP request transmit timestamp");
        RunResult const r = box.run(options);
        // timed_out false means the program ended by itself after the signal and not by the
        // sandbox's limit.
        EXPECT_FALSE(r.timed_out) << c.line;
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(r.out, "") << c.line;
        // Guards the substr below, which would throw if standard error were shorter than the
        // expected line.
        ASSERT_GE(r.err.size(), c.line.size()) << r.err;
        // The signal line must be the very last text written to standard error.
        EXPECT_EQ(r.err.substr(r.err.size() - c.line.size()), c.line) << r.err;
    }
}

}  // namespace

namespace {

// Standard output closed at start, full, or a pipe whose reader has gone: the document cannot
// be written, which is an error line and status 1 (the run produced nothing a caller can use),
// and no death by SIGPIPE.
TEST(Tickwright, UnwritableDocumentIsAnErrorLineAndAFailure) {
    REQUIRE_SANDBOX();
    hvtest::Sandbox box;
    std::string const noReader = box.write_no_reader_script();
    // With `sh -c 'exec "$@" …' sh`, "sh" becomes $0 and "$@" is the program and its arguments.
    // `>&-` closes standard output, and `>/dev/full` makes every write fail. The third shell runs
    // the sandbox's script for a pipe with no reader.
    for (std::vector<std::string> const& shell :
         {std::vector<std::string>{"/bin/sh", "-c", "exec \"$@\" >&-", "sh"},
          {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"}, {"/bin/sh", noReader}}) {
        hvtest::RunOptions options;
        options.argv = shell;
        // Program.c_str() keeps every element of the list a char pointer, and each is copied into
        // a std::string.
        for (std::string const arg : {Program.c_str(), "-u", "hv-ntp://127.0.0.1:9", "-t", "1", "-i", "id"}) {
            options.argv.push_back(arg);
        }
        RunResult const r = box.run(options);
        // Labels the failure with the -c script for the first two shells and with "/bin/sh" for
        // the third.
        EXPECT_EQ(r.status, 1) << shell[shell.size() - 2] << ": " << r.err;
        EXPECT_EQ(r.out, "");
        // The write error is logged under the test identifier "Ntp:id" as the only ERR record.
        EXPECT_EQ(Messages(r.err, "ERR", "Ntp:id"), std::vector<std::string>{"Failure while writing to output stream."})
            << r.err;
    }
}

// Runs tickwright in the test's network namespace, its command line after `shell`.
RunResult RunInNamespace(hvtest::LoopbackNamespace const& net, std::vector<std::string> const& shell,
                         std::vector<std::string> const& args) {
    // Joins the shared loopback namespace so the program reaches the responder started in the same
    // namespace. `shell` may be empty, and then the program is run directly.
    hvtest::Sandbox box;
    box.use_netns(net.name());
    hvtest::RunOptions options;
    options.argv = shell;
    options.argv.push_back(Program);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return box.run(options);
}

// Builds one reply to `request`. Receive and transmit both default to the arrival time, a hold of
// zero, and `change` may rewrite the fields before Reply encodes them.
std::vector<ntptest::Datagram> Answer(ntptest::Bytes const& request, std::uint64_t arrived,
                                      std::function<void(ntptest::ReplyFields&)> const& change = {}) {
    ntptest::ReplyFields fields;
    fields.receive = arrived;
    fields.transmit = arrived;
    if (change) {
        change(fields);
    }
    return {ntptest::Datagram{ntptest::Reply(request, fields)}};
}

// A local server's replies: a measurement, replies that tell no time or claim a hold no clock
// explains, a server whose one-second clock ticked while it held the request (a round trip
// below zero by less than its tick: measured, reported as 0), and a short datagram from the
// server's address that must not keep the reply behind it from counting.
TEST(Tickwright, RepliesOfALocalServer) {
    HV_REQUIRE(hvtest::LoopbackNamespace::available(), "needs root, network namespaces and ip");
    // One namespace serves every case, and each case starts its own responder.
    hvtest::LoopbackNamespace net;
    struct Case {
        char const* name;
        ntptest::Behaviour behaviour;
        std::string errorCode;  // empty: a measurement
        bool tickCrossed = false;
    };
    std::vector<Case> const cases = {
        {"reply", [](ntptest::Bytes const& r, std::uint64_t t) { return Answer(r, t); }, ""},
        {"one-second clock ticked during the hold",
         [](ntptest::Bytes const& r, std::uint64_t t) {
             return Answer(r, t, [](auto& f) {
                 // Timestamps are NTP 32.32 fixed point, with whole seconds in the upper 32 bits.
                 // Clearing the lower half rounds receive down to the second: 5.75 s becomes 5 s.
                 // Transmit becomes 6 s, so the server claims a one-second hold that exceeds the
                 // real round trip by up to its tick.
                 f.receive = f.receive >> 32 << 32;
                 f.transmit = f.receive + (1ULL << 32);
             });
         },
         "", true},
        {"held seconds longer than the round trip",
         [](ntptest::Bytes const& r, std::uint64_t t) {
             // Transmit is moved by Shift with 10 past receive, which, per the case name, claims a
             // hold longer than the whole round trip.
             return Answer(r, t, [](auto& f) { f.transmit = ntptest::Shift(f.receive, 10); });
         },
         "hv-ntp.results.error.invalid-response"},
        {"zero receive time stamp",
         [](ntptest::Bytes const& r, std::uint64_t t) { return Answer(r, t, [](auto& f) { f.receive = 0; }); },
         "hv-ntp.results.error.invalid-response"},
        {"receive time stamp from 1900",
         [](ntptest::Bytes const& r, std::uint64_t t) { return Answer(r, t, [](auto& f) { f.receive = 1ULL << 32; }); },
         "hv-ntp.results.error.invalid-response"},
        {"short datagram before the reply",
         [](ntptest::Bytes const& r, std::uint64_t t) {
             // A 20-byte datagram is shorter than the 48-byte NTP header. It comes from the
             // server's address ahead of the real reply, which must still be measured.
             std::vector<ntptest::Datagram> datagrams = {ntptest::Datagram{ntptest::Bytes(20, 0x24)}};
             // Answer returns a single datagram, taken with front().
             datagrams.push_back(Answer(r, t).front());
             return datagrams;
         },
         ""},
    };
    for (Case const& c : cases) {
        ntptest::NtpResponder server(c.behaviour);
        RunResult const r =
            RunInNamespace(net, {}, {"-u", "hv-ntp://127.0.0.1:" + std::to_string(server.Port()), "-t", "20"});
        json const document = Document(r);
        json const& data = MetricData(document);
        // An empty error code means a measurement: OtherData is an empty object and both time
        // metrics are present.
        if (c.errorCode.empty()) {
            EXPECT_EQ(StepOtherData(document), json::object()) << c.name;
            ASSERT_TRUE(data.contains("hv-ntp.results.metrics.time.round-trip-delay.ms")) << c.name << ": " << r.out;
            double const roundTrip = data["hv-ntp.results.metrics.time.round-trip-delay.ms"].get<double>();
            double const offset = data["hv-ntp.results.metrics.time.local-clock-offset.ms"].get<double>();
            if (!c.tickCrossed) {
                EXPECT_GT(roundTrip, 0) << c.name;
                // The offset must lie within 20 s either way.
                EXPECT_LT(std::abs(offset), 20000) << c.name;
            } else {
                // A second below the real round trip: 0, unless the exchange itself took a second.
                long const duration = data["common.results.metrics.duration.ms"].get<long>();
                // Real round trip minus the claimed one-second hold is below zero, reported as 0,
                // unless the exchange itself took about a second.
                if (duration < 999) {
                    EXPECT_EQ(roundTrip, 0) << r.out;
                }
                // The server's clock is ours rounded down to the second, its hold a second long.
                EXPECT_LE(std::abs(offset), 500 + duration + 1) << r.out;
            }
        } else {
            // Replies that tell no usable time are an invalid response, and neither time metric is
            // reported.
            EXPECT_EQ(StepOtherData(document)["common.results.error-code"], c.errorCode) << c.name;
            EXPECT_FALSE(data.contains("hv-ntp.results.metrics.time.round-trip-delay.ms")) << c.name;
            EXPECT_FALSE(data.contains("hv-ntp.results.metrics.time.local-clock-offset.ms")) << c.name;
        }
    }
}

// Standard error closed at start costs the log, never the measurement.
TEST(Tickwright, ClosedStandardErrorStillGivesTheMeasurement) {
    HV_REQUIRE(hvtest::LoopbackNamespace::available(), "needs root, network namespaces and ip");
    hvtest::LoopbackNamespace net;
    ntptest::NtpResponder server([](ntptest::Bytes const& r, std::uint64_t t) { return Answer(r, t); });
    // `2>&-` closes standard error before the program starts, so logging has nowhere to go.
    RunResult const r = RunInNamespace(net, {"/bin/sh", "-c", "exec \"$@\" 2>&-", "sh"},
                                       {"-u", "hv-ntp://127.0.0.1:" + std::to_string(server.Port()), "-t", "20"});
    EXPECT_EQ(r.err, "");
    json const document = Document(r);
    EXPECT_EQ(StepOtherData(document), json::object());
    EXPECT_TRUE(MetricData(document).contains("hv-ntp.results.metrics.time.round-trip-delay.ms")) << r.out;
}

// A resolver that never answers: the lookup is abandoned at the test's time-out, far sooner
// than the resolver's own 2 × 30 s.
TEST(Tickwright, NameLookupEndsWithTheTestTimeout) {
    HV_REQUIRE(hvtest::LoopbackNamespace::available(), "needs root, network namespaces and ip");
    hvtest::LoopbackNamespace net;
    // A UDP peer on port 53 that never answers a query.
    hvtest::UdpPeer resolver([](std::string const&) { return std::optional<std::string>(); }, 53);
    hvtest::Sandbox box;
    box.use_netns(net.name());
    // Points the resolver at the silent peer with a 30 s timeout and two attempts, 60 s if waited
    // out.
    box.set_resolv_conf("nameserver 127.0.0.1\noptions timeout:30 attempts:2\n");
    auto const start = std::chrono::steady_clock::now();
    RunResult const r = RunTickwright({"-u", "hv-ntp://silent.example.test", "-t", "1"}, std::nullopt, box);
    // The whole run must end well before even one resolver timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    json const document = Document(r);
    EXPECT_EQ(StepOtherData(document)["common.results.error-code"], "common.results.error.other.too-much-time");
    json const& data = MetricData(document);
    // The lookup time is at least the 1 s test timeout and far below the resolver's own wait.
    EXPECT_GE(data["common.results.metrics.dns.ms"].get<long>(), 1000);
    EXPECT_LT(data["common.results.metrics.dns.ms"].get<long>(), 20000);
    EXPECT_FALSE(data.contains("common.results.host.address"));
}

// Text from the command line cannot forge a log record; numbers are read by their leading
// digits, as for every option.
TEST(Tickwright, InputCannotForgeLogRecordsAndNumbersReadAlike) {
    REQUIRE_SANDBOX();
    // Text shaped like an ERR record under the empty identifier.
    std::string const forged = "2026-01-01 00:00:00.000 [ERR][ID=] forged";
    RunResult const refused = RunTickwright({"-u", "x\n" + forged});
    // The newline in the URL must be written as the two characters backslash and n, so the forged
    // text stays inside the refusal record.
    EXPECT_NE(refused.err.find("\\n" + forged), std::string::npos) << refused.err;
    // Prepending a newline lets a forged record at the very start of standard error be found as
    // well. No line may begin with the forged text.
    EXPECT_EQ(("\n" + refused.err).find("\n" + forged), std::string::npos) << refused.err;

    // "1s" and "30s" are read by their leading digits as 1 and 30 seconds, which the debug record
    // of the input shows.
    RunResult const r = RunTickwright({"-u", "hv-ntp://127.0.0.1:9", "-t", "1s", "-s", "30s", "-d"});
    EXPECT_NE(r.err.find("Test Timeout: 1 seconds, Send/Receive Timeout: 30 seconds"), std::string::npos) << r.err;
    EXPECT_EQ(StepOtherData(Document(r))["common.results.error-code"], "common.results.error.other.too-much-time");
}

}  // namespace
