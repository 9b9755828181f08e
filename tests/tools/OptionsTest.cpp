/*
 * Tests parse_options by splitting a command line on spaces with words and then checking either
 * the fields of the returned Options or that a nonempty error string comes back, since an empty
 * error marks success. One table checks that accepted wrapper lines yield the expected mode,
 * protocol, family, probe count, spacing and port. A second table lists lines that must each be
 * refused. Smaller tests pin derived values: the TOS byte, in-flight probes in ping mode, default
 * ports per protocol, and that --version parses without a host.
 */
#include <gtest/gtest.h>

#include "traceroute/Options.hpp"

namespace {

using hvprobe::Options;
using hvprobe::parse_options;
using hvprobe::Protocol;

// Splits only on single spaces and drops empty pieces, so "a  b" gives two words and an empty line
// gives an empty vector, which the refusal table relies on for its no-host case.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        auto end = line.find(' ', pos);
        if (end == std::string::npos) {
            end = line.size();
        }
        if (end > pos) {
            out.push_back(line.substr(pos, end - pos));
        }
        // Stepping past the space found, or one past the end on the last word, ends the loop once
        // pos reaches the line size.
        pos = end + 1;
    }
    return out;
}

// Command lines exactly as the ping and traceroute wrappers build them (after the
// executable, without the " 2>&1").
struct Accepted {
    const char* line;
    bool ping;
    Protocol protocol;
    int family;
    int probes;
    // Trace rows expect 0 here, and the ping rows show -z values below 1 being scaled up, so
    // 0.001000 becomes 1 and 0.010000 becomes 10, while 100 and 11 stay as given.
    double spacing_ms;
    // Expected parsed port, 0 when the line has no -p, as in the --quic ping row, whose default of
    // 443 comes only from default_port.
    int port;
};

TEST(Options, AcceptsEveryCommandLineTheWrappersBuild) {
    const Accepted table[] = {
        {"-e -I -4 -m 30 -q 3 -w 2,0,0 -H 10 -Q 60 -N 16 192.0.2.1", false, Protocol::icmp, 4, 3, 0, 0},
        {"-e -T -6 --loose-match -m 128 -q 30 -w 65,100,100 -H 20 --dscp=56 --ecn=3 --acc-ecn -n -Q 300 -p 65535 "
         "-N 32 --mtu 2001:db8::1",
         false, Protocol::tcp, 6, 30, 0, 65535},
        {"-e --tcpdata -4 -m 10 -q 1 -w 1,0,0 -H 2 --dscp=0 --ecn=0 -Q 1 -N 1 host.example", false,
         Protocol::tcp_session, 4, 1, 0, 0},
        {"-e --quic -4 -m 30 -q 3 -w 2,0,0 -H 10 -Q 60 -p 443 -N 16 192.0.2.1", false, Protocol::quic, 4, 3, 0, 443},
        {"-e -4 -m 30 -q 3 -w 2,0,0 -H 10 -Q 60 -N 16 192.0.2.1", false, Protocol::udp, 4, 3, 0, 0},
        {"-I -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 192.0.2.1", true, Protocol::icmp, 4, 5, 0, 0},
        {"-4 --ping=128 -q 600 -z 100 --packet-loss-threshold=20 --packet-loss-window-size=50 -w 2,0,0 -n -Q 70 "
         "-p 33434 -O fix_dest_port -N 1 192.0.2.1",
         true, Protocol::udp, 4, 600, 100, 33434},
        {"--tcpdata -6 --loose-match --ping=32 -q 1000 -z 0.001000 -w 65,0,0 -n -Q 300 -p 80 -N 32 ::1", true,
         Protocol::tcp_session, 6, 1000, 1, 80},
        {"--quic -4 --ping=255 -q 20 -z 0.010000 -w 2,3,4 -n -Q 1 -N 1 192.0.2.1", true, Protocol::quic, 4, 20, 10, 0},
        {"-T -4 --ping=128 -q 3600000 -z 11 -w 2,0,0 -n -Q 70 -N 1 192.0.2.1", true, Protocol::tcp, 4, 3600000, 11,
         0},
    };
    for (const auto& row : table) {
        // Tags every failure with the line under test so a failing row in the loop can be told
        // apart from the others.
        SCOPED_TRACE(row.line);
        auto r = parse_options(words(row.line));
        // ASSERT stops the row at the first parse error, so the field checks never read options
        // from a refused line.
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.options.ping, row.ping);
        EXPECT_EQ(r.options.protocol, row.protocol);
        EXPECT_EQ(r.options.family, row.family);
        EXPECT_EQ(r.options.probes, row.probes);
        EXPECT_DOUBLE_EQ(r.options.spacing_ms, row.spacing_ms);
        EXPECT_EQ(r.options.port, row.port);
    }
}

TEST(Options, ReadsTheValuesOfATraceCommandLine) {
    auto r = parse_options(words("-e -T -6 --loose-match -m 40 -q 4 -w 7,8,9 -H 5 --dscp=46 --ecn=1 --acc-ecn -n "
                                 "-Q 100 -p 8080 -N 12 --mtu example.test"));
    ASSERT_EQ(r.error, "");
    const Options& o = r.options;
    EXPECT_TRUE(o.extensions);
    EXPECT_TRUE(o.loose_match);
    EXPECT_EQ(o.max_hops, 40);
    EXPECT_EQ(o.wait_max, 7);
    EXPECT_EQ(o.wait_here, 8);
    EXPECT_EQ(o.wait_near, 9);
    EXPECT_EQ(o.hop_failures, 5);
    // DSCP fills the upper six bits and ECN the lower two, so DSCP 46 with ECN 1 gives 46 << 2 |
    // 1, which is 185.
    EXPECT_EQ(o.tos(), 46 << 2 | 1);
    EXPECT_TRUE(o.acc_ecn);
    EXPECT_TRUE(o.numeric);
    EXPECT_EQ(o.total_timeout, 100);
    EXPECT_EQ(o.sim_probes, 12);
    EXPECT_TRUE(o.mtu);
    EXPECT_EQ(o.host, "example.test");
}

// With --ping and no -N the parser keeps one probe in flight, an explicit -N 4 overrides that, and
// a trace with no -N gets 16.
TEST(Options, PingModeKeepsOneProbeInFlightUnlessToldOtherwise) {
    EXPECT_EQ(parse_options(words("-I --ping=64 -q 5 192.0.2.1")).options.sim_probes, 1);
    EXPECT_EQ(parse_options(words("-I --ping=64 -q 5 -N 4 192.0.2.1")).options.sim_probes, 4);
    EXPECT_EQ(parse_options(words("-I 192.0.2.1")).options.sim_probes, 16);
}

TEST(Options, DefaultPortsFollowTheProtocol) {
    EXPECT_EQ(parse_options(words("--quic 192.0.2.1")).options.default_port(), 443);
    EXPECT_EQ(parse_options(words("-T 192.0.2.1")).options.default_port(), 80);
    EXPECT_EQ(parse_options(words("--tcpdata 192.0.2.1")).options.default_port(), 80);
    EXPECT_EQ(parse_options(words("192.0.2.1")).options.default_port(), 33434);
    // An explicit -p takes precedence over the protocol default, so TCP with -p 22 reports 22
    // rather than 80.
    EXPECT_EQ(parse_options(words("-T -p 22 192.0.2.1")).options.default_port(), 22);
}

// Each line must come back with a nonempty error; the cover range limits, malformed -w lists and
// -z numbers, conflicting methods or families, and ping-only options used in a trace.
TEST(Options, RefusesAnythingElse) {
    const char* table[] = {
        "",                                    // no host
        "192.0.2.1 192.0.2.2",                 // two hosts
        "-x 192.0.2.1",                        // unknown option
        "--frobnicate 192.0.2.1",              // unknown long option
        "-m 192.0.2.1",                        // value missing (the host is taken as the value)
        "-m 0 192.0.2.1",
        "-m 256 192.0.2.1",
        "-q 31 192.0.2.1",                     // more than 30 probes per hop in a trace
        "-q 0 --ping=64 192.0.2.1",
        "-w 0 192.0.2.1",
        "-w 66,0,0 192.0.2.1",
        "-w 2,101,0 192.0.2.1",
        "-w 2,0,0,0 192.0.2.1",
        "-w 2,x,0 192.0.2.1",
        "-N 33 192.0.2.1",
        "-p 0 192.0.2.1",
        "-p 65536 192.0.2.1",
        "--dscp=64 192.0.2.1",
        "--ecn=4 192.0.2.1",
        "--ecn=-1 192.0.2.1",
        "--ping=0 192.0.2.1",
        "-I -T 192.0.2.1",                     // two probing methods
        "-4 -6 192.0.2.1",
        "-z 100 192.0.2.1",                    // ping-only options in a trace
        "--packet-loss-threshold=20 192.0.2.1",
        "--ping=64 -z 0 192.0.2.1",
        "--ping=64 -z 30001 192.0.2.1",
        "--ping=64 -z 1.2.3 192.0.2.1",
        "--ping=64 -O other 192.0.2.1",
        "--ping=64 --packet-loss-threshold=101 192.0.2.1",
        "--ping=64 --packet-loss-window-size=0 192.0.2.1",
        "--mtu=1 192.0.2.1",                   // a flag with a value
        "-Q 0 192.0.2.1",
    };
    for (const char* line : table) {
        SCOPED_TRACE(line);
        EXPECT_NE(parse_options(words(line)).error, "");
    }
}

TEST(Options, VersionNeedsNoHost) {
    // The argument vector is built directly, with no host word, to show --version alone succeeds.
    auto r = parse_options({"--version"});
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.options.version);
}

}  // namespace
