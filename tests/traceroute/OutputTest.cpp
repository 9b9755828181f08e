// The trace output parser, in process: captured and hand-made traces against their exact
// documents, the transport-layer findings, the destination step of the additional ping and
// the trace text that must never write outside the document's steps.

#include "traceroute/TraceBox.hpp"
#include "traceroute/Wrapper.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <rapidjson/document.h>

namespace {

using Network_tools::Logger;
using Network_tools::protocol_t;
using Network_tools::Traceroute::Parameters;
using Network_tools::Traceroute::Wrapper;

Parameters trace_parameters(const std::function<void(Parameters&)>& change = nullptr) {
    Parameters p;
    p.JSON_output = true;
    p.protocol = protocol_t::icmp;
    p.host = "10.71.3.2";
    p.given_host = "h2.test";
    if (change) {
        change(p);
    }
    return p;
}

// A new logger and wrapper on every call, so no parser state carries from one case to the next.
// The result is the document output_to_JSON builds from the tool text.
std::string parsed(const std::string& text, const Parameters& parameters) {
    Logger logger;
    logger.threshold = 5;
    Wrapper wrapper(logger, parameters);
    return wrapper.output_to_JSON(text);
}

// Drops trailing newlines and spaces only, so a fixture file ending in a newline compares equal to
// the parser's output. "{}\n \n" becomes "{}" while inner whitespace stays.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Each name pairs tool text (name.txt) with its exact expected document (name.json). The parameter
// change gives the settings that text is read against.
TEST(TracerouteOutput, FixturesGiveTheirDocuments) {
    struct Case {
        const char* name;
        std::function<void(Parameters&)> change;
    } const cases[] = {
        {"icmp-names", nullptr},
        {"silent-hops",
         [](Parameters& p) {
             p.host = "10.71.7.1";
             p.given_host = "10.71.7.1";
             // Name resolution off: hop lines are then read as bare addresses, and a "(" in one
             // would end the process.
             p.resolve_hop_names = false;
             p.protocol = protocol_t::udp;
             // Three allowed failures is the count the silent hops of this fixture are judged
             // against.
             p.set_allowed_hop_failures(3);
         }},
        {"unreachable-codes",
         [](Parameters& p) {
             p.host = "10.71.9.1";
             p.given_host = "10.71.9.1";
             p.resolve_hop_names = false;
         }},
        {"annotations",
         [](Parameters& p) {
             p.resolve_hop_names = false;
             p.protocol = protocol_t::tcp;
             // DSCP 8 and ECN 2 are the values treated as sent when the fixture's TOS annotations
             // are read.
             p.set_DSCP(8);
             p.set_ECN(2);
         }},
        {"bed-unreachable",
         [](Parameters& p) {
             p.host = "10.71.9.1";
             p.given_host = "10.71.9.1";
         }},
        {"mtu",
         [](Parameters& p) {
             p.resolve_hop_names = false;
             p.MTU_discovery = true;
         }},
    };
    for (const auto& c : cases) {
        const std::string name = c.name;
        // Only the .json side is trimmed, so the parser's document must carry no trailing
        // whitespace itself.
        EXPECT_EQ(parsed(tracetest::fixture(name + ".txt"), trace_parameters(c.change)),
                  trimmed(tracetest::fixture(name + ".json")))
            << name;
    }
}

// Header line a trace starts with; its address matches the host set in trace_parameters.
const std::string first_line = "traceroute to 10.71.3.2 (10.71.3.2), 30 hops max, 60 byte packets\n";
// Default ending: the destination was reached. Cases needing another outcome supply their own last
// lines.
const std::string reached = "DestinationReached: true\nDuration: 1.5\n";

// A value of the result's "OtherData", as compact JSON; "" when absent.
std::string result_value(const std::string& document, const std::string& key) {
    // Navigates to MonitorResults[0].OtherData, the result-level data, not any step's data.
    Network_tools::json::Document d;
    d.Parse(document.c_str());
    const auto& data = d["MonitorResults"][0]["OtherData"];
    if (!data.HasMember(key.c_str())) {
        return "";
    }
    const auto& v = data[key.c_str()];
    if (v.IsString()) {
        return v.GetString();
    }
    // Anything neither a string nor a bool is read with GetInt, so only integer numbers fit. For
    // example, 1400 gives "1400" and true gives "true".
    return v.IsBool() ? (v.GetBool() ? "true" : "false") : std::to_string(v.GetInt());
}

// Maps the tool's "ECN:" verdict lines and per-hop TOS values to the summary code, whose key is
// absent when no summary applies.
TEST(TracerouteOutput, EcnVerdictsAndBleaching) {
    const std::string prefix = "hv-traceroute.results.transport-layer.ecn-code.";
    // Cases where bleaching is seen and an AccECN verdict is given yield acc-ecn-bleached-path,
    // and a not-supported verdict yields bleached-path. The QUIC version verdict stays as it is.
    struct Case {
        std::string lines;  // after the first line
        std::function<void(Parameters&)> change;
        std::string summary;  // the word after the prefix, "" for no summary key
        // Replaced only to show that, without a verdict and without reaching the destination, a
        // sent codepoint gives no summary.
        std::string end = reached;
    } const cases[] = {
        {"ECN: the mechanism is supported by the destination but the congestion is not properly acknowledged\n",
         nullptr, "supported"},
        {"ECN: mechanism is supported by the destination and the congestion is properly acknowledged\n", nullptr,
         "congestion-detected"},
        {"ECN: mechanism is supported by the destination but no data ACK was received to determine if it is "
         "completely supported\n",
         nullptr, "supported"},
        {"ECN: mechanism is supported by the destination\n", nullptr, "supported"},
        {"ECN: mechanism is not supported by the destination\n", nullptr, "not-supported"},
        {"ECN: counts do not sum up correctly\n", nullptr, "not-supported"},
        {"ECN: destination supports ECN and alteration happened\n", nullptr, "not-supported"},
        {"ECN: destination AccECN support is broken\n", nullptr, "not-supported"},
        {"ECN: destination supports AccECN and congestion was experienced\n", nullptr, "acc-ecn-congestion-detected"},
        {"ECN: destination replied with a SYN+ACK combination reserved for future use\n", nullptr,
         "acc-ecn-supported"},
        {"ECN: destination supports AccECN and alteration happened\n", nullptr, "not-supported"},
        {"ECN: destination supports AccECN and bleaching happened\n", nullptr, "acc-ecn-bleaching-detected"},
        {"ECN: destination supports AccECN\n", nullptr, "acc-ecn-supported"},
        {"ECN: destination supports Classic ECN\n", nullptr, "supported"},
        {"ECN: destination/path support neither AccECN nor Classic ECN\n", nullptr, "not-supported"},
        {"ECN: destination replied with a not supported protocol version\n", nullptr, "quic-version-not-supported"},
        {"ECN: no ACK frame was found into the Initial packet\n", nullptr, "not-supported"},
        {"ECN: truncated Initial packet received\n", nullptr, "not-supported"},
        // The later verdict wins; a line without one leaves the earlier.
        {"ECN: destination supports AccECN\nECN: mechanism is not supported by the destination\nECN: what?\n",
         nullptr, "not-supported"},
        // No verdict: supported when a codepoint was sent and the destination answered.
        {"", [](Parameters& p) { p.set_ECN(2); }, "supported"},
        {"", [](Parameters& p) { p.set_ECN(2); }, "", "DestinationReached: false\nDuration: 1.5\n"},
        {"", nullptr, ""},
        // Bleaching: the first ECN value of a hop is 0 although 1 was sent.
        {" 1  10.71.1.2  <TOS:DSCP:0,ECN:0>  0.1 ms  <TOS:DSCP:0,ECN:1>  0.1 ms  0.1 ms\n",
         [](Parameters& p) { p.set_ECN(1); }, "bleached-path"},
        // Only the first value of a hop line counts.
        {" 1  10.71.1.2  <TOS:DSCP:0,ECN:1>  0.1 ms  <TOS:DSCP:0,ECN:0>  0.1 ms  0.1 ms\n",
         [](Parameters& p) { p.set_ECN(1); }, "supported"},
        // Codepoint 0 sent: 0 is no bleaching.
        {" 1  10.71.1.2  <TOS:DSCP:0,ECN:0>  0.1 ms  0.1 ms  0.1 ms\n", [](Parameters& p) { p.set_ECN(0); },
         "supported"},
        {" 1  10.71.1.2  <TOS:DSCP:0,ECN:0>  0.1 ms  0.1 ms  0.1 ms\nECN: destination supports AccECN\n",
         [](Parameters& p) {
             p.set_ECN(1);
             p.acc_ECN = true;
         },
         "acc-ecn-bleached-path"},
        {" 1  10.71.1.2  <TOS:DSCP:0,ECN:0>  0.1 ms  0.1 ms  0.1 ms\nECN: destination supports AccECN and congestion "
         "was experienced\n",
         [](Parameters& p) {
             p.set_ECN(1);
             p.acc_ECN = true;
         },
         "acc-ecn-bleached-path"},
        {" 1  10.71.1.2  <TOS:DSCP:0,ECN:0>  0.1 ms  0.1 ms  0.1 ms\nECN: mechanism is not supported by the "
         "destination\n",
         [](Parameters& p) {
             p.set_ECN(1);
             p.acc_ECN = true;
         },
         "bleached-path"},
        {" 1  10.71.1.2  <TOS:DSCP:0,ECN:0>  0.1 ms  0.1 ms  0.1 ms\nECN: destination replied with a not supported "
         "protocol version\n",
         [](Parameters& p) {
             p.set_ECN(1);
             p.acc_ECN = true;
         },
         "quic-version-not-supported"},
    };
    for (const auto& c : cases) {
        const std::string document =
            parsed(first_line + c.lines + c.end, trace_parameters([&](Parameters& p) {
                       p.resolve_hop_names = false;
                       if (c.change) {
                           c.change(p);
                       }
                   }));
        // A missing summary key reads as "", so an empty c.summary means the key must be absent.
        EXPECT_EQ(result_value(document, "hv-traceroute.results.transport-layer.ecn-summary-code"),
                  c.summary.empty() ? "" : prefix + c.summary)
            << c.lines;
    }
}

// result_value turns the parsed numbers into "1400" and the bool into "true", whether the parser
// stored the numbers as strings or as integers.
TEST(TracerouteOutput, PathMtuAndMss) {
    const std::string document =
        parsed(first_line + "MSS: 1400\nPath MTU: 1400\nPath of the probes\n" + reached, trace_parameters());
    EXPECT_EQ(result_value(document, "hv-traceroute.results.path-mss"), "1400");
    EXPECT_EQ(result_value(document, "hv-traceroute.results.path-mtu"), "1400");
    EXPECT_EQ(result_value(document, "hv-traceroute.results.path-mtu-reliability"), "true");
}

TEST(TracerouteOutput, EndOfTraceErrors) {
    // Details text that goes with destination-unrecognized.
    const std::string other = "Destination replied with a different IP address than expected";
    const std::string hop = " 1  10.71.1.2  0.1 ms  0.1 ms  0.1 ms\n";
    // Two hops without answers. With allowed failures set to 2 they give too-many-hop-failures.
    // With the default 10 (the "-H 10" of the command line) they stay under the limit.
    const std::string silent = " 2  *  *  *\n 3  *  *  *\n";
    // In the two time-out cases the later line decides: "!H" then Timedout gives timeout, while
    // Timedout then "!N" gives destination-unreachable.
    struct Case {
        std::string text;
        std::function<void(Parameters&)> change;
        std::string error, details;
    } const cases[] = {
        // Not a trace at all, nor anything: no hop, and the destination was not recognised.
        {"", nullptr, "destination-unrecognized", other},
        {"connect: Network is unreachable\n", nullptr, "destination-unrecognized", other},
        {first_line + hop + "DestinationReached: false\n", nullptr, "destination-unrecognized", other},
        {first_line + hop + silent + "DestinationReached: false\n", [](Parameters& p) { p.set_allowed_hop_failures(2); },
         "too-many-hop-failures", ""},
        {first_line + hop + silent + "DestinationReached: false\n", nullptr, "destination-unrecognized", other},
        {first_line + hop + " 10  10.71.3.2  0.1 ms  0.1 ms  0.1 ms\nDestinationReached: false\n",
         [](Parameters& p) { p.set_max_hops(10); }, "too-many-hops", ""},
        {first_line + hop + " 10  10.71.3.2  0.1 ms  0.1 ms  0.1 ms\nDestinationReached: true\n",
         [](Parameters& p) { p.set_max_hops(10); }, "", ""},
        // A time-out line wins over an unreachable code.
        {first_line + " 1  10.71.1.2  0.1 ms !H\nTimedout: true\n", nullptr, "timeout", ""},
        {first_line + "Timedout: true\n 1  10.71.1.2  0.1 ms !N\n", nullptr, "destination-unreachable",
         "Network unreachable"},
        // In-session TCP that may not fall back and met a SACK problem: nothing of the trace counts.
        {first_line + hop + reached,
         [](Parameters& p) {
             p.protocol = protocol_t::tcp_in_session;
             p.in_session_fall_back = false;
         },
         "", ""},
    };
    for (const auto& c : cases) {
        const std::string document = parsed(c.text, trace_parameters([&](Parameters& p) {
                                                p.resolve_hop_names = false;
                                                if (c.change) {
                                                    c.change(p);
                                                }
                                            }));
        // The error prefix is added only when a code is expected; otherwise the key must be
        // absent.
        EXPECT_EQ(result_value(document, "common.results.error-code"),
                  c.error.empty() ? "" : "hv-traceroute.results.error." + c.error)
            << c.text;
        // Details must be absent ("") whenever the case lists none.
        EXPECT_EQ(result_value(document, "common.results.error-details"), c.details) << c.text;
    }
}

// With in-session TCP, no fall-back and a SACK problem, the document reports sack-issue and the
// reason, and carries no hop data.
TEST(TracerouteOutput, SackProblemWithoutFallBackIsReportedInsteadOfHops) {
    Logger logger;
    logger.threshold = 5;
    Wrapper wrapper(logger, trace_parameters([](Parameters& p) {
                        p.protocol = protocol_t::tcp_in_session;
                        p.in_session_fall_back = false;
                    }));
    // The reason is assigned by hand before parsing, so the SACK problem is present when the
    // document is built.
    wrapper.fall_back_reason = Network_tools::fall_back_reason_t::malformed_sack_option;
    const std::string document =
        wrapper.output_to_JSON(first_line + " 1  r1 (10.71.1.2)  0.1 ms  0.1 ms  0.1 ms\n" + reached);
    EXPECT_EQ(result_value(document, "common.results.error-code"), "hv-traceroute.results.error.sack-issue");
    EXPECT_EQ(result_value(document, "hv-traceroute.results.fall-back-reason"),
              "hv-traceroute.results.fall-back-reason.malformed-sack-option");
    // No host address and no rtt metric show that the hop line was dropped from the document.
    EXPECT_EQ(result_value(document, "common.results.host.address"), "");
    EXPECT_EQ(document.find("hv-ping.results.rtt"), std::string::npos) << document;
}

// A "!" code before any probe has no metric to annotate: it must not land in the step's own
// data (the metric before the first would be the step itself), but the trace's error 12 and
// its details stand.
TEST(TracerouteOutput, UnreachableCodeBeforeAnyProbeIsTheTracesErrorOnly) {
    // Each hop line puts its "!" code before any time: alone in the first case, followed by three
    // probe times in the second.
    struct Case {
        std::string hops, details;
    } const cases[] = {
        {" 1  198.51.100.1  !H 0.5 ms\n", "Host unreachable"},
        {" 1  10.71.1.2  !N  0.1 ms  0.1 ms  0.1 ms\n" + reached, "Network unreachable"},
    };
    for (const auto& c : cases) {
        const std::string document =
            parsed(first_line + c.hops, trace_parameters([](Parameters& p) { p.resolve_hop_names = false; }));
        Network_tools::json::Document d;
        d.Parse(document.c_str());
        ASSERT_FALSE(d.HasParseError()) << document;
        // Step 0 is the first hop, the step the code would otherwise be attached to.
        const auto& step = d["MonitorResults"][0]["StepResults"][0];
        // "unreachable" must appear in neither the step's OtherData nor its Metrics.
        EXPECT_EQ(Network_tools::JSON_to_string(step["OtherData"]).find("unreachable"), std::string::npos) << document;
        EXPECT_EQ(Network_tools::JSON_to_string(step["Metrics"]).find("unreachable"), std::string::npos) << document;
        // At the result level the error stays destination-unreachable, with the code's text as
        // details.
        EXPECT_EQ(result_value(document, "common.results.error-code"),
                  "hv-traceroute.results.error.destination-unreachable")
            << document;
        EXPECT_EQ(result_value(document, "common.results.error-details"), c.details) << document;
    }
}

// A ping result filled by hand is attached to the wrapper; after two hop steps it becomes a third
// step marked as the destination ping.
TEST(TracerouteOutput, AdditionalPingBecomesTheDestinationStep) {
    Logger logger;
    logger.threshold = 5;
    Parameters parameters = trace_parameters([](Parameters& p) {
        p.resolve_hop_names = false;
        p.set_additional_ping_probes(3);
    });
    Wrapper wrapper(logger, parameters);
    Network_tools::Ping::Parameters ping_parameters;
    ping_parameters.host = "10.71.3.2";
    // Attached before output_to_JSON, which reads its test_result when building the steps.
    wrapper.additional_ping = std::make_unique<Network_tools::Ping::Wrapper>(logger, ping_parameters);
    auto& ping = wrapper.additional_ping->test_result;
    // Three rtt samples, the second "null"; they keep their order and string form in the step's
    // Metrics.
    ping.add_metric_data("hv-ping.results.rtt", "0.500", 0, 0, 0);
    ping.add_metric_data("hv-ping.results.rtt", "null", 0, 0, 1);
    ping.add_metric_data("hv-ping.results.rtt", "0.700", 0, 0, 2);
    ping.add_other_data("common.results.error-code", "hv-ping.results.error.none", 0, 0);
    ping.add_other_data("hv-ping.results.duration.ms", 1200, 0, 0);

    const std::string document = wrapper.output_to_JSON(
        first_line + " 1  10.71.1.2  0.1 ms  0.1 ms  0.1 ms\n 2  10.71.3.2  0.2 ms  0.2 ms  0.2 ms\n" + reached);
    Network_tools::json::Document d;
    d.Parse(document.c_str());
    const auto& steps = d["MonitorResults"][0]["StepResults"];
    ASSERT_EQ(steps.Size(), 3u) << document;
    // The step holds the ping's metrics, then OtherData with the given host name h2.test first,
    // the ping's own data next and the destination-ping flag last; PageResults is empty.
    EXPECT_EQ(Network_tools::JSON_to_string(steps[2]),
              R"({"Metrics":[{"MetricData":{"hv-ping.results.rtt":"0.500"}},{"MetricData":{"hv-ping.results.rtt":"null"}},)"
              R"({"MetricData":{"hv-ping.results.rtt":"0.700"}}],"OtherData":{"common.results.host.name":"h2.test",)"
              R"("common.results.error-code":"hv-ping.results.error.none","hv-ping.results.duration.ms":1200,)"
              R"("hv-traceroute.results.is-destination-ping":true},"PageResults":{}})");
}

// Tool output the parser cannot read ends the process with an internal error; hop numbers
// outside the trace's hops included, which would address the result level or a far step.
TEST(TracerouteOutputDeathTest, UnreadableTracesEndTheProcess) {
    struct Case {
        std::string text;
        bool resolve;
        std::string message;
    } const cases[] = {
        {"traceroute from x\n", true, "Weird first line, expected \"to\" after \"traceroute\" but got \\[from\\]"},
        {"traceroute to x 10.71.3.2\n", true, "Missing right bracket in \\[10.71.3.2\\]"},
        {first_line + "hop 1\n", true, "Hop number expected, got \\[hop\\]"},
        {first_line + " 0  10.71.1.2  0.1 ms\n", false, "Hop number expected, got \\[0\\] in line  0  10.71.1.2  0.1 ms"},
        {first_line + " 31  10.71.1.2  0.1 ms\n", false, "Hop number expected, got \\[31\\]"},
        {first_line + " 65537  10.71.1.2  0.1 ms\n", false, "Hop number expected, got \\[65537\\]"},
        {first_line + " 1  r1 (10.71.1.2)  0.1 ms\n", false, "Unexpected '\\(' found when resolve is false in line"},
        {first_line + " 1  r1 (10.71.1.2  0.1 ms\n", true, "Missing right bracket in \\[\\(10.71.1.2\\]"},
        {first_line + " 1  10.71.1.2  0.1 s\n", false, "Expected 'ms' but found \\[s\\]"},
        {first_line + " 1  10.71.1.2  0.1\n", false, "Expected 'ms' but found \\[0.1\\]"},
        {first_line + " 1  10.71.1.2  0.1 ms !Q\n", false, "ICMP error code malformed: Expected number, got \\[Q\\]"},
    };
    for (const auto& c : cases) {
        // Resolution is chosen per case, since "(" is refused only when it is off.
        const Parameters parameters = trace_parameters([&](Parameters& p) { p.resolve_hop_names = c.resolve; });
        // EXPECT_EXIT matches the message as a regular expression, which is why "[", "]" and "("
        // are escaped. Hop 31 is refused because it exceeds the default 30 hops of the header
        // line.
        EXPECT_EXIT(parsed(c.text, parameters), testing::ExitedWithCode(1), "Internal error: Parsing error. " + c.message)
            << c.text;
    }
}

}  // namespace
