// The ping wrapper in process, as the traceroute wrapper and the namewalk engine use it:
// built from prepared parameters, its parser and its checks called directly.

#include "ping/PingBox.hpp"
#include "ping/Wrapper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using Network_tools::protocol_t;
using Network_tools::Ping::err_t;
using Network_tools::Ping::Parameters;
using Network_tools::Ping::Wrapper;

// The default of 5 probes is the count the command line of the run test shows as "-q 5".
Parameters icmp_to(const std::string& host, int probes = 5) {
    Parameters p;
    p.host = host;
    p.protocol = protocol_t::icmp;
    p.JSON_output = true;
    p.set_probes(probes);
    return p;
}

// Builds the whole expected document: one monitor result holding one step, with the metrics array,
// the step's OtherData and the result's OtherData filled in and an empty top-level OtherData.
// Tests compare whole strings, so key order and the absence of spaces must match output_to_JSON
// exactly.
std::string skeleton(const std::string& metrics, const std::string& step_data, const std::string& result_data = "") {
    return R"({"MonitorResults":[{"StepResults":[{"Metrics":[)" + metrics + R"(],"OtherData":{)" + step_data +
           R"(},"PageResults":{}}],"OtherData":{)" + result_data + R"(}}],"OtherData":{}})";
}

// The value is put in quotes, so "null" is the text null rather than a JSON null, as the wrapper
// writes it.
std::string rtt(const std::string& value) { return R"({"MetricData":{"hv-ping.results.rtt":")" + value + R"("}})"; }

// Building from prepared parameters writes only the host name into the step's OtherData, with no
// metrics; without a host the step data stays empty. The error and the fall-back reason start at
// none, and the parameters are kept as given, as the matching command lines show.
TEST(PingWrapper, PreparedParametersEchoTheHostOnly) {
    Network_tools::Logger logger;
    Wrapper with_host(logger, icmp_to("192.0.2.7"));
    EXPECT_EQ(with_host.test_result.to_string(), skeleton("", R"("common.results.host.name":"192.0.2.7")"));
    EXPECT_EQ(with_host.fall_back_reason, Network_tools::fall_back_reason_t::none);
    EXPECT_EQ(with_host.error, err_t::none);
    EXPECT_EQ(with_host.parameters.get_cmd_line(), icmp_to("192.0.2.7").get_cmd_line());
    Wrapper without_host(logger, Parameters());
    EXPECT_EQ(without_host.test_result.to_string(), skeleton("", ""));
}

// Each fixture pair is a captured tool output and its expected document. A fresh logger and
// wrapper per row keep one row's results out of the next, and the probe count decides how many
// metrics the document must hold.
TEST(PingWrapper, DocumentsOfToolOutputs) {
    struct Case {
        const char* output;
        int probes;
        const char* expected;
    } const cases[] = {
        {"answered.out", 5, "answered.json"},
        {"unreachable.out", 3, "unreachable.json"},
        {"other-responder.out", 3, "other-responder.json"},
        {"timeout.out", 3, "timeout.json"},
    };
    for (const auto& c : cases) {
        Network_tools::Logger logger;
        Wrapper wrapper(logger, icmp_to("192.0.2.1", c.probes));
        EXPECT_EQ(wrapper.output_to_JSON(pingtest::fixture(c.output)), pingtest::fixture(c.expected)) << c.output;
    }
}

TEST(PingWrapper, ParserCasesOfTheGrammar) {
    const std::string first = "ping to 192.0.2.1 (192.0.2.1), 128 hops max\n";
    // The host name and address lead the step data and end in a comma, so that the keys after them
    // join straight on.
    const std::string address = R"("common.results.host.name":"192.0.2.1","common.results.host.address":"192.0.2.1",)";
    const std::string duration = R"("hv-ping.results.duration.ms":1.5)";
    struct Case {
        std::string output;
        int probes;
        std::string expected;
        err_t error;
        int run_mode = 1;  // 0: -v, the packet-loss threshold is checked
    } const cases[] = {
        // "Timedout: true" among answered probes is a time-out all the same.
        {first + " 1  192.0.2.1  1 ms\nTimedout: true\nDuration: 1.5\n", 1,
         skeleton(rtt("1.000"), address + duration + R"(,"common.results.error-code":"hv-ping.results.error.timeout")"),
         err_t::timeout},
        // Probes the tool did not report are lost; blank, "Path" and "DestinationReached:" lines do not count.
        {"\nPath MTU: 1500\n" + first + "DestinationReached: false\n 1  192.0.2.1  2 ms\nDuration: 1.5\n", 3,
         skeleton(rtt("2.000") + "," + rtt("null") + "," + rtt("null"), address + duration), err_t::none},
        // A reply from 192.0.2.10 is not one from 192.0.2.1.
        {first + " 1  192.0.2.1  1 ms\n 2  192.0.2.10  2 ms\nDuration: 1.5\n", 2,
         skeleton(rtt("1.000") +
                      R"(,{"MetricData":{"common.results.host.address":"192.0.2.10","hv-ping.results.rtt":"null"}})",
                  address + duration),
         err_t::none},
        // An annotation with no probe before it has nothing to attach to.
        {first + " 1  !H 192.0.2.1  1 ms\nDuration: 1.5\n", 1, skeleton(rtt("1.000"), address + duration), err_t::none},
        // Every probe unreachable or lost: unreachable, with the last details.
        {first + " 1  192.0.2.1  1 ms !N *\nDuration: 1.5\n", 2,
         skeleton(R"({"MetricData":{"hv-ping.results.rtt":"null","common.results.error-code":)"
                  R"("hv-ping.results.error.destination-unreachable","common.results.error-details":)"
                  R"("Network unreachable"}},)" +
                      rtt("null"),
                  address + duration +
                      R"(,"common.results.error-code":"hv-ping.results.error.destination-unreachable",)"
                      R"("common.results.error-details":"Network unreachable")"),
         err_t::destination_unreachable},
        // No reply named the destination: unreachable without details.
        {first + " 1  2 ms\nDuration: 1.5\n", 2,
         skeleton(
             rtt("2.000") + "," + rtt("null"),
             address + duration + R"(,"common.results.error-code":"hv-ping.results.error.destination-unreachable")"),
         err_t::destination_unreachable},
        // With -v, probes the tool did not report are not lost: without its violation line, they
        // are neither filled in nor missing.
        {first + " 1  192.0.2.1  1 ms\nDuration: 1.5\n", 3, skeleton(rtt("1.000"), address + duration), err_t::none, 0},
        // A violation line with every probe reported leaves nothing missing: no violation.
        {first + " 1  192.0.2.1  1 ms\n 2  192.0.2.1  2 ms\nPacket loss: Threshold violation detected\nDuration: 1.5\n",
         2, skeleton(rtt("1.000") + "," + rtt("2.000"), address + duration), err_t::none, 0},
        // A dotted quad of digits is an address, not a time.
        {first + " 1  192.0.2.1  0.25 ms\nMSS: 1400\nDuration: 1.5\n", 1,
         skeleton(rtt("0.250"), address + R"("hv-ping.results.path-mss":1400,)" + duration), err_t::none},
    };
    // Each case gets its own wrapper with run_mode set before construction; error is checked as
    // well as the document because output_to_JSON sets it as a side effect.
    for (const auto& c : cases) {
        Network_tools::Logger logger;
        Parameters parameters = icmp_to("192.0.2.1", c.probes);
        parameters.run_mode = c.run_mode;
        Wrapper wrapper(logger, parameters);
        EXPECT_EQ(wrapper.output_to_JSON(c.output), c.expected) << c.output;
        EXPECT_EQ(wrapper.error, c.error) << c.output;
    }
}

// With run_mode 2 the restored counters join this run's probes when the verdict is made, and the
// document holds one metric for every earlier probe and every new one. For example, with 3 earlier
// answered probes and both new ones lost, 2 of 5 are lost, so no time-out and 3 + 2 = 5 metrics;
// with 2 earlier time-outs and both new probes lost, all 4 are lost, so a time-out.
TEST(PingWrapper, EachProbeCountsOnceAndAResumedMeasurementIsJudgedWhole) {
    const std::string first = "ping to 192.0.2.1 (192.0.2.1), 128 hops max\n";
    const std::string end = "\nDuration: 1.5\n";
    struct Case {
        const char* what;
        std::string probe_line;
        int probes;
        // Restored from a saved partial result: starting RTT, timeout count, unreachable count.
        std::uint32_t starting_RTT, timeout_count, unreachable_count;
        err_t error;
        std::string details;
    } const cases[] = {
        {"a router's !N and the destination's !X, each probe unreachable once",
         " 1  192.0.2.9  1 ms !N  192.0.2.1  2 ms !X  192.0.2.9  3 ms !N  192.0.2.1  4 ms !X", 4, 0, 0, 0,
         err_t::destination_unreachable, "Communication administratively prohibited"},
        {"a router's !N and one answer", " 1  192.0.2.9  1 ms !N  192.0.2.1  2 ms", 2, 0, 0, 0, err_t::none, ""},
        {"a router's !H and a loss", " 1  192.0.2.9  1 ms !H  192.0.2.1  2 ms !H  *", 3, 0, 0, 0,
         err_t::destination_unreachable, "Host unreachable"},
        {"earlier probes answered, the rest dropped", " 1  *  *", 2, 3, 0, 0, err_t::none, ""},
        {"one earlier loss, one loss and one answer now", " 1  *  192.0.2.1  1 ms", 2, 1, 1, 0, err_t::none, ""},
        {"one earlier !H, both probes answered now", " 1  192.0.2.1  1 ms  2 ms", 2, 1, 0, 1, err_t::none, ""},
        {"every probe lost, earlier and now", " 1  *  *", 2, 2, 2, 0, err_t::timeout, ""},
        {"earlier probes unreachable, the rest refused now", " 1  192.0.2.1  1 ms !X  2 ms !X", 2, 2, 0, 2,
         err_t::destination_unreachable, "Communication administratively prohibited"},
        {"earlier answers, now only another address", " 1  192.0.2.9  1 ms", 1, 2, 0, 0, err_t::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Network_tools::Logger logger;
        Wrapper wrapper(logger, icmp_to("192.0.2.1", c.probes));
        // The parameters are changed after construction; output_to_JSON reads them when it runs.
        wrapper.parameters.run_mode = 2;
        wrapper.parameters.starting_RTT = c.starting_RTT;
        wrapper.parameters.timeout_count = c.timeout_count;
        wrapper.parameters.unreachable_count = c.unreachable_count;
        wrapper.output_to_JSON(first + c.probe_line + end);
        EXPECT_EQ(wrapper.error, c.error);
        // retrieve_error gives an empty string when no error key was written, which is why a run
        // with no error expects "".
        EXPECT_EQ(wrapper.test_result.retrieve_error("common.results.error-code", 0, 0),
                  c.error == err_t::none ? "" : Network_tools::Ping::err_to_string(c.error));
        EXPECT_EQ(wrapper.test_result.retrieve_error("common.results.error-details", 0, 0), c.details);
        // The counters are unsigned, so starting_RTT + probes is compared as an unsigned count.
        EXPECT_EQ(wrapper.test_result.get_metrics_count(0, 0), c.starting_RTT + c.probes);
    }
}

// set_starting_RTT(65535) followed by one reported probe gives 65536 metrics, indices 0 to 65535,
// and the check at index 65535 shows that the last index holds the new probe's RTT.
TEST(PingWrapper, AResumedRunFillsTheDocumentToItsLastMetric) {
    // The largest starting RTT a saved state may hold with one missing probe.
    Network_tools::Logger logger;
    Wrapper wrapper(logger, icmp_to("192.0.2.1", 1));
    wrapper.parameters.run_mode = 2;
    wrapper.parameters.set_starting_RTT(65535);
    wrapper.output_to_JSON("ping to 192.0.2.1 (192.0.2.1), 128 hops max\n 1  192.0.2.1  1 ms\nDuration: 1.5\n");
    EXPECT_EQ(wrapper.test_result.get_metrics_count(0, 0), 65536u);
    EXPECT_TRUE(wrapper.test_result.check_metric_data_presence("hv-ping.results.rtt", 0, 0, 65535));
}

// Empty output leaves all five probes as null RTTs with a time-out error. Moving start_time back 2
// s and adding 1000 ms of earlier duration puts the measured value at 3000 ms or more; the bound
// of 3500 leaves room for the time the test itself takes.
TEST(PingWrapper, EmptyOutputIsATimeOutWithTheMeasuredDuration) {
    Network_tools::Logger logger;
    Wrapper wrapper(logger, icmp_to("192.0.2.1"));
    wrapper.parameters.starting_duration = 1000;
    wrapper.start_time.seconds -= 2;
    const std::string document = wrapper.output_to_JSON("");
    const std::string metrics =
        rtt("null") + "," + rtt("null") + "," + rtt("null") + "," + rtt("null") + "," + rtt("null");
    // without_measured_duration sets the measured duration to 0 so that the rest of the document
    // can be compared as a whole string.
    EXPECT_EQ(pingtest::without_measured_duration(document),
              skeleton(metrics, R"("common.results.host.name":"192.0.2.1","common.results.error-code":)"
                                R"("hv-ping.results.error.timeout","hv-ping.results.duration.ms":0)"));
    // Measured from the start plus what earlier runs spent.
    auto at = document.find("duration.ms\":") + 13;
    // at skips the 13 characters of duration.ms":, and stoi reads the leading digits, stopping at
    // the first character that is not part of an integer.
    int measured = std::stoi(document.substr(at));
    EXPECT_GE(measured, 3000);
    EXPECT_LT(measured, 3500);
}

// Only double quotes are escaped; the skeleton documents this is used on hold no backslash or
// control character that JSON would also need escaped.
std::string quoted(const std::string& json) {
    std::string text = "\"";
    for (char c : json) {
        text += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    return text + "\"";
}

// run_mode 0 with a violation line saves a partial result. Of 4 probes 1 was reported, so 3 are
// missing; the starting RTT becomes 1 earlier + 1 now = 2, and the duration becomes 500.25 + 1000
// = 1500.25. The result's OtherData carries the step document, without its error code, as a quoted
// monitor state, while wrapper.error stays none although the document names the violation.
TEST(PingWrapper, ResumedCountersCarryOnIntoTheNextPartialResult) {
    Network_tools::Logger logger;
    Wrapper wrapper(logger, icmp_to("192.0.2.1", 4));
    wrapper.parameters.run_mode = 0;
    wrapper.parameters.starting_RTT = 1;
    wrapper.parameters.timeout_count = 1;
    wrapper.parameters.unreachable_count = 1;
    wrapper.parameters.starting_duration = 500.25f;
    // Index 0 stands for the earlier run's probe that starting_RTT 1 counts, so the new RTT
    // follows it at index 1.
    wrapper.test_result.add_metric_data("hv-ping.results.rtt", "null", 0, 0, 0);
    const std::string document = wrapper.output_to_JSON(
        "ping to 192.0.2.1 (192.0.2.1), x\n 1  192.0.2.1  3 ms\nPacket loss: Threshold violation detected\n"
        "Duration: 1000\n");
    const std::string metrics = rtt("null") + "," + rtt("3.000");
    const std::string step_data =
        R"("common.results.host.name":"192.0.2.1","common.results.host.address":"192.0.2.1",)"
        R"("hv-ping.results.duration.ms":1500.25,"hv-ping.results.missing-probes":3,"hv-ping.results.starting-rtt":2,)"
        R"("hv-ping.results.unreachable-count":1,"hv-ping.results.timeout-count":1)";
    EXPECT_EQ(
        document,
        skeleton(metrics,
                 step_data + R"(,"common.results.error-code":"hv-ping.results.error.packet-loss-threshold-violation")",
                 R"("common.results.monitor.state":)" + quoted(skeleton(metrics, step_data))));
    EXPECT_EQ(wrapper.error, err_t::none);
}

// In a normal run a violation fills the missing probes up to all 5 metrics and writes neither a
// missing-probes count nor a monitor state.
TEST(PingWrapper, ViolationInANormalRunFillsTheMissingProbes) {
    Network_tools::Logger logger;
    Wrapper wrapper(logger, icmp_to("192.0.2.1", 5));
    wrapper.output_to_JSON(pingtest::fixture("violation.out"));
    EXPECT_EQ(wrapper.test_result.get_metrics_count(0, 0), 5u);
    EXPECT_FALSE(wrapper.test_result.check_other_data_presence("hv-ping.results.missing-probes", 0, 0));
    EXPECT_FALSE(wrapper.test_result.check_other_data_presence("common.results.monitor.state", 0, -1));
}

// With in-session TCP, no fall back and a fall-back reason already set, the output is not parsed
// at all: every probe is a null RTT, the error is a SACK issue and the reason is written under its
// hv-ping.results-prefixed key.
TEST(PingWrapper, InSessionSackIssueWithoutFallBackIgnoresTheOutput) {
    Network_tools::Logger logger;
    Parameters p = icmp_to("192.0.2.1", 2);
    p.protocol = protocol_t::tcp_in_session;
    p.fall_back = false;
    Wrapper wrapper(logger, p);
    wrapper.fall_back_reason = Network_tools::fall_back_reason_t::missing_sack_option;
    const std::string document = wrapper.output_to_JSON("this is not even ping output\n");
    EXPECT_EQ(pingtest::without_measured_duration(document),
              skeleton(rtt("null") + "," + rtt("null"),
                       R"("common.results.host.name":"192.0.2.1","common.results.error-code":"hv-ping.results.error.)"
                       R"(sack-issue","hv-ping.results.duration.ms":0,"hv-ping.results.fall-back-reason":)"
                       R"("hv-ping.results.fall-back-reason.missing-sack-option")"));
    EXPECT_EQ(wrapper.error, err_t::sack_issue);
}

// 3,000,000 s is 3,000,000,000 ms, above 2^31 - 1 = 2,147,483,647, so computing the duration
// throws code 1002 (internal error). The message carries the key in parentheses, and error_message
// holds a document with that error code.
TEST(PingWrapper, DurationOverflowBecomesAnInternalErrorOfPing) {
    Network_tools::Logger logger;
    Wrapper wrapper(logger, icmp_to("192.0.2.1"));
    wrapper.start_time.seconds -= 3000000;  // more than 2^31 ms ago
    try {
        wrapper.output_to_JSON("");
        FAIL() << "no error";
    } catch (const Network_tools::exception& e) {
        EXPECT_EQ(e.error_code(), 1002);
        EXPECT_STREQ(e.what(), "Time duration overflow. (hv-ping.results.error.internal-error)");
        EXPECT_NE(e.error_message().find(R"("common.results.error-code":"hv-ping.results.error.internal-error")"),
                  std::string::npos);
    }
}

// throw_exception formats its text as "text (key)", uses the code as the error code and builds a
// document with the host name, the text as error details for the codes marked true only, and the
// error key last.
TEST(PingWrapper, ThrowExceptionAddsDetailsForTheirCodesOnly) {
    struct Case {
        err_t code;
        bool details;
    } const cases[] = {
        {err_t::resolution_failed, false},    {err_t::destination_unreachable, true},  {err_t::address_failure, true},
        {err_t::network_unreachable, true},   {err_t::destination_unrecognized, true}, {err_t::sack_issue, true},
        {err_t::wrong_argument_value, false},
    };
    for (const auto& c : cases) {
        Network_tools::Logger logger;
        Wrapper wrapper(logger, icmp_to("192.0.2.1"));
        try {
            wrapper.throw_exception(c.code, "what happened");
        } catch (const Network_tools::exception& e) {
            const std::string key = Network_tools::Ping::err_to_string(c.code);
            EXPECT_EQ(e.what(), "what happened (" + key + ")");
            EXPECT_EQ(e.error_code(), static_cast<int>(c.code));
            const std::string details = c.details ? R"("common.results.error-details":"what happened",)" : "";
            EXPECT_EQ(e.error_message(), skeleton("", R"("common.results.host.name":"192.0.2.1",)" + details +
                                                          R"("common.results.error-code":")" + key + "\""));
        }
    }
}

// A directory holding an executable HV_traceroute, so that the tool check passes.
class ToolDirectory {
public:
    // mkdtemp replaces the X characters in the pattern in place and creates a unique directory.
    // The script only exits 0, and owner_all makes it executable, which is what the tool check
    // needs.
    ToolDirectory() {
        char pattern[] = "/tmp/hv-ping-tool.XXXXXX";
        path_ = ::mkdtemp(pattern);
        std::ofstream(path_ + "/HV_traceroute") << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(path_ + "/HV_traceroute", std::filesystem::perms::owner_all);
    }
    // remove_all deletes the script along with the directory when the fixture ends.
    ~ToolDirectory() { std::filesystem::remove_all(path_); }
    // The trailing slash matters because the command line is built by appending "HV_traceroute"
    // directly to this string.
    std::string dir() const { return path_ + "/"; }

private:
    std::string path_;
};

// A wrapper whose tool check passes; each test chooses what the launch does.
class PingWrapperRun : public ::testing::Test {
protected:
    // The constructor body runs after every member is built, so the threshold is set once the
    // wrapper already exists.
    PingWrapperRun() { logger.threshold = 5; }

    ToolDirectory tools;
    Network_tools::Logger logger;
    // tools is declared before wrapper so that its directory exists when this immediately invoked
    // lambda reads tools.dir() to build the parameters.
    Wrapper wrapper{logger, [this] {
                        Parameters p = icmp_to("192.0.2.1");
                        p.tool_dir = tools.dir();
                        return p;
                    }()};
};

TEST_F(PingWrapperRun, AToolThatCannotBeStartedIsReportedAsSuch) {
    // Returning an empty pipe_handle with errno set to EMFILE makes run report code 1010, using
    // errno's number and text (24, "Too many open files") in the message, and add no metric.
    wrapper.launch_command = [](const std::string&, Network_tools::pipe_registry&) {
        errno = EMFILE;
        return Network_tools::pipe_handle();
    };
    try {
        wrapper.run();
        FAIL() << "a run without a tool measured something";
    } catch (const Network_tools::exception& e) {
        EXPECT_EQ(e.error_code(), 1010);
        EXPECT_EQ(std::string(e.what()), "Native tool " + tools.dir() +
                                             "HV_traceroute cannot be started. Error: 24 - Too many open files "
                                             "(hv-ping.results.error.missing-native-tools)");
        EXPECT_EQ(wrapper.test_result.get_metrics_count(0, 0), 0u);
    }
}

// The printed probe line has no trailing newline and the shell then sleeps for 300 s; run must
// still stop the tool near the 1 s time-out. The one probe it read becomes 0.500, the other four
// become null, and the error is a time-out.
TEST_F(PingWrapperRun, AToolThatOverrunsTheTimeOutIsStoppedAndTheRunTimesOut) {
    // The tool prints one probe and then hangs far beyond the overall time-out of 1 s.
    wrapper.parameters.timeout = 1;
    wrapper.launch_command = [](const std::string&, Network_tools::pipe_registry& registry) {
        return Network_tools::launch_bash_command(
            "printf 'ping to 192.0.2.1 (192.0.2.1), 128 hops max\\n1  192.0.2.1  0.5 ms'; exec sleep 300", registry);
    };
    const auto start = std::chrono::steady_clock::now();
    const std::string document = wrapper.run();
    // hang_limit sets the bound of 6 s, far below the 300 s sleep, for the whole run.
    EXPECT_LT(std::chrono::steady_clock::now() - start, hvtest::hang_limit(std::chrono::seconds(6)));
    EXPECT_EQ(pingtest::without_measured_duration(document),
              skeleton(rtt("0.500") + "," + rtt("null") + "," + rtt("null") + "," + rtt("null") + "," + rtt("null"),
                       R"("common.results.host.name":"192.0.2.1","common.results.host.address":"192.0.2.1",)"
                       R"("common.results.error-code":"hv-ping.results.error.timeout",)"
                       R"("hv-ping.results.duration.ms":0)"));
    EXPECT_EQ(wrapper.error, err_t::timeout);
}

// run returns the document and leaves it in test_result. The captured command line shows the tool
// path from tool_dir, the probe count as -q 5 and 2>&1, so the tool's error output is parsed
// together with its standard output.
TEST_F(PingWrapperRun, RunReturnsTheDocumentAndLeavesIt) {
    std::string command;
    wrapper.launch_command = [&](const std::string& line, Network_tools::pipe_registry& registry) {
        command = line;
        return Network_tools::launch_bash_command("cat '" + std::string(HV_FIXTURES_DIR) + "/ping/answered.out'",
                                                  registry);
    };
    EXPECT_EQ(wrapper.run(), pingtest::fixture("answered.json"));
    EXPECT_EQ(wrapper.test_result.to_string(), pingtest::fixture("answered.json"));
    EXPECT_EQ(command, tools.dir() + "HV_traceroute -I -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 192.0.2.1 2>&1");
}

}  // namespace
