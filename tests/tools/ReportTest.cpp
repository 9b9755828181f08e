/*
 * Checks the exact text the report code produces: the opening line of a trace or ping, one line
 * per hop, whether a ping's callers count a probe as lost, and the closing summary lines. Every
 * expectation compares whole strings, so a change to spacing, decimals or the order of annotations
 * fails a test. Outcomes are built with `answered`. The hop tests pair each HopLine with the
 * ReportStyle it is printed in.
 */
#include <gtest/gtest.h>

#include "tools/ReplyBuilder.hpp"
#include "traceroute/Report.hpp"

namespace {

using hvprobe::HopLine;
using hvprobe::ProbeOutcome;
using hvprobe::ReportStyle;
using hvtest_probe::addr;

ProbeOutcome answered(const char* from, double rtt, const char* mark = "") {
    ProbeOutcome p;
    p.answered = true;
    p.responder = addr(from);
    p.rtt_ms = rtt;
    p.mark = mark;
    return p;
}

TEST(Report, FirstLines) {
    EXPECT_EQ(hvprobe::first_line(false, "h2.test", addr("10.71.3.2"), 30, 60),
              "traceroute to h2.test (10.71.3.2), 30 hops max, 60 byte packets\n");
    EXPECT_EQ(hvprobe::first_line(true, "fd71:3::2", addr("fd71:3::2"), 128, 80),
              "ping to fd71:3::2 (fd71:3::2), 128 hops max, 80 byte packets\n");
}

// A default ReportStyle prints addresses only. `named` prints "name (address)". `annotated` adds
// the TOS and MPLS annotations, which only it shows; the numeric row of the same hop drops them
// but keeps the TCP flags.
TEST(Report, HopLines) {
    ReportStyle numeric;
    ReportStyle named;
    named.numeric = false;
    named.name_of = [](const hvprobe::Address& a) { return a == addr("10.71.2.2") ? std::string("r2.test") : a.text(); };
    ReportStyle annotated;
    annotated.tos = true;
    annotated.extensions = true;

    struct Row {
        HopLine hop;
        const ReportStyle* style;
        const char* text;
    };
    // The last field is printed as D= with six decimals: 6.0 becomes "D=6.000000". Each unanswered
    // probe prints a lone "*".
    HopLine lost{4, {ProbeOutcome{}, ProbeOutcome{}, ProbeOutcome{}}, {}, 6.0};
    HopLine two_responders{2, {answered("10.71.2.2", 0.5), answered("10.71.2.2", 12), answered("10.71.2.9", 1.2345)}, {}, 0.25};
    HopLine marked{3, {answered("10.71.2.2", 1, "!H"), ProbeOutcome{}, answered("10.71.2.2", 2, "!X")}, {}, 1};
    ProbeOutcome tos = answered("10.71.1.2", 0.1);
    // 8 << 2 | 1 is 33: the DSCP 8 sits above the two ECN bits holding 1, which prints as
    // <TOS:DSCP:8,ECN:1>.
    tos.quoted_tos = 8 << 2 | 1;
    // Each label entry prints its four fields as L, E, S and T in that order, and the entries are
    // joined by "/".
    tos.mpls = {{16001, 0, 1, 1}, {24, 5, 0, 2}};
    ProbeOutcome synack = answered("10.71.3.2", 0.3);
    synack.tcp_flags = 18;
    // In the expected lines the {1, 1400} pair appears as "F=1400" between the first and second
    // probe.
    HopLine annotations{1, {tos, synack}, {{1, 1400}}, 0};

    const Row table[] = {
        {lost, &numeric, " 4  *  *  *  D=6.000000\n"},
        {two_responders, &numeric, " 2  10.71.2.2  0.500 ms  12.000 ms  10.71.2.9  1.234 ms  D=0.250000\n"},
        {two_responders, &named,
         " 2  r2.test (10.71.2.2)  0.500 ms  12.000 ms  10.71.2.9 (10.71.2.9)  1.234 ms  D=0.250000\n"},
        {marked, &numeric, " 3  10.71.2.2  1.000 ms !H  *  2.000 ms !X  D=1.000000\n"},
        {annotations, &annotated,
         " 1  10.71.1.2  <TOS:DSCP:8,ECN:1>  <MPLS:L=16001,E=0,S=1,T=1/L=24,E=5,S=0,T=2>  0.100 ms  F=1400  10.71.3.2  "
         "<TCP-flags:18>  0.300 ms  D=0.000000\n"},
        {annotations, &numeric, " 1  10.71.1.2  0.100 ms  F=1400  10.71.3.2  <TCP-flags:18>  0.300 ms  D=0.000000\n"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(hvprobe::hop_line(row.hop, *row.style), row.text);
    }
}

TEST(Report, APingsCallersCountAnAnswerFromAnotherAddressAsLost) {
    // The ping wrapper reads the line: a probe is lost when it shows "*", or a responder
    // other than the destination with a round trip and no code; a code makes it an
    // unreachable probe, from whichever address.
    const auto destination = addr("10.71.3.2");
    struct Row {
        const char* what;
        ProbeOutcome probe;
        bool lost;
    };
    const Row rows[] = {
        {"no answer", ProbeOutcome{}, true},
        {"the destination's answer", answered("10.71.3.2", 0.4), false},
        {"the destination's answer rewritten to another address", answered("10.71.3.3", 0.4), true},
        {"a router's time-exceeded", answered("10.71.2.2", 0.2), true},
        {"a router's unreachable", answered("10.71.2.2", 0.2, "!H"), false},
        {"the destination's refusal", answered("10.71.3.2", 0.4, "!3"), false},
        {"an IPv6 answer from another address", answered("fd71:3::3", 0.4), true},
    };
    for (const auto& row : rows) {
        // The destination is taken from the responder's family, so the IPv6 row is compared with
        // an IPv6 destination and the IPv4 rows with 10.71.3.2.
        EXPECT_EQ(hvprobe::lost_to_callers(row.probe, row.probe.responder.family == AF_INET6 ? addr("fd71:3::2") : destination),
                  row.lost)
            << row.what;
    }
}

// The optional lines (MSS, Path MTU, ECN, Packet loss) are absent while unset, as the first
// expectation shows. The three fixed lines always come last, and the duration has three decimals:
// 12.3456 becomes "12.346".
TEST(Report, SummaryLines) {
    hvprobe::Summary s;
    s.reached = true;
    s.duration_ms = 12.3456;
    EXPECT_EQ(hvprobe::summary_lines(s), "DestinationReached: true\nTimedout: false\nDuration: 12.346\n");
    s.mss = 1460;
    s.path_mtu = 1400;
    // An unreliable path MTU adds the parenthetical after the number.
    s.path_mtu_reliable = false;
    s.ecn = "mechanism is supported by the destination";
    s.loss_violation = true;
    s.reached = false;
    s.timed_out = true;
    EXPECT_EQ(hvprobe::summary_lines(s),
              "MSS: 1460\n"
              "Path MTU: 1400 (Potentially unreliable: the destination did not answer a probe of this size)\n"
              "ECN: mechanism is supported by the destination\n"
              "Packet loss: Threshold violation detected\n"
              "DestinationReached: false\nTimedout: true\nDuration: 12.346\n");
}

}  // namespace
