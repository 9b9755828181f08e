/*
 * Tests of the ping Parameters class. Each setter keeps its value within fixed limits and refuses
 * anything else with a Parameters::exception whose text names the value and the limit, and a
 * refused value leaves the field unchanged. The probe count is derived from the high-frequency
 * interval and the probe spacing, and get_cmd_line turns the fields into the native tool's
 * command. One table of setter, value and expected message drives the limit checks through
 * refusal.
 */
#include "ping/Parameters.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Network_tools::protocol_t;
using Network_tools::Ping::Parameters;
using setter = std::function<void(Parameters&, int)>;

// The message a setter refuses the value with, or "" when it accepts it.
std::string refusal(const setter& set, int value) {
    // Each call starts from a default Parameters, so every table row is checked against the
    // defaults and never against what an earlier row left.
    Parameters p;
    try {
        set(p, value);
    } catch (const Network_tools::Parameters::exception& e) {
        // Only Parameters::exception becomes text here; any other exception leaves refusal and
        // fails the calling test.
        return e.what();
    }
    return "";
}

// Rows mostly test both edges of a range, the last accepted value and the first refused one: TTL
// 32 and 255 pass while 31 and 256 are refused. The lambdas adapt each setter to the common
// (Parameters&, int) shape.
TEST(PingParameters, SettersAcceptTheirLimitsAndNameRefusedValues) {
    const setter ttl = [](Parameters& p, int v) { p.set_TTL(v); };
    const setter probes = [](Parameters& p, int v) { p.set_probes(v); };
    const setter force = [](Parameters& p, int v) { p.force_set_probes(v); };
    const setter spacing = [](Parameters& p, int v) { p.set_probe_spacing(v); };
    const setter probe_timeout = [](Parameters& p, int v) { p.set_probe_timeout(v); };
    const setter port = [](Parameters& p, int v) { p.set_port(v); };
    const setter threshold = [](Parameters& p, int v) { p.set_packet_loss_threshold(v); };
    const setter window = [](Parameters& p, int v) { p.set_packet_loss_window_length(v); };
    const setter sim = [](Parameters& p, int v) { p.set_sim_probes(v); };
    const setter here = [](Parameters& p, int v) { p.set_here_factor(v); };
    const setter near = [](Parameters& p, int v) { p.set_near_factor(v); };
    const setter interval = [](Parameters& p, int v) { p.set_high_frequency_interval(v); };
    const setter rtt = [](Parameters& p, int v) { p.set_starting_RTT(v); };
    const setter timeouts = [](Parameters& p, int v) { p.set_timeout_count(v); };
    const setter unreachables = [](Parameters& p, int v) { p.set_unreachable_count(v); };
    // set_timeout takes its bounds as arguments; the 1 and 300 given here are what the two timeout
    // rows' messages report.
    const setter timeout = [](Parameters& p, int v) { p.set_timeout(v, 1, 300); };
    const setter protocol = [](Parameters& p, int v) { p.set_protocol(static_cast<protocol_t>(v)); };
    struct Case {
        const setter& set;
        int value;
        std::string message;
    } const cases[] = {
        {ttl, 32, ""},
        {ttl, 255, ""},
        {ttl, 31, "TTL of 31 under the limit of 32"},
        {ttl, 256, "TTL of 256 over the limit of 255"},
        {probes, 1000, ""},
        {probes, 0, "Probes of 0 under the limit of 1"},
        {probes, 1001, "Probes of 1001 over the limit of 1000"},
        {force, 0, "Probes of 0 under the limit of 1"},
        {spacing, 1, ""},
        {spacing, 30000, ""},
        {spacing, 0, "Probe spacing of 0ms under the limit of 1ms"},
        {spacing, 30001, "Probe spacing of 30001ms over the limit of 30000ms"},
        {probe_timeout, 65, ""},
        {probe_timeout, 66, "Probe timeout of 66s over the limit of 65s"},
        {probe_timeout, 0, "Probe timeout of 0s under the limit of 1s"},
        {port, 65535, ""},
        {port, 0, "Port 0 under the limit of 1"},
        {port, 65536, "Port 65536 over the limit of 65535"},
        {threshold, 0, ""},
        {threshold, 101, "Packet loss threshold of 101 over the limit of 100"},
        {window, 0, "Packet loss window length of 0 under the limit of 1"},
        {window, 10001, "Packet loss window length of 10001 over the limit of 10000"},
        {sim, 0, "Simultaneous probes of 0 under the limit of 1"},
        {sim, 33, "Simultaneous probes of 33 over the limit of 32"},
        {here, 0, ""},
        {here, -1, "Here factor of -1 under the limit of 0"},
        {near, 101, "Near factor of 101 over the limit of 100"},
        {interval, 3600000, ""},
        {interval, 3600001, "High frequency interval of 3600001 over the limit of 3600000"},
        {rtt, 65536, "Starting RTT of 65536 over the limit of 65535"},
        {timeouts, -1, "Timeout count of -1 under the limit of 0"},
        {unreachables, 65536, "Unreachable count of 65536 over the limit of 65535"},
        {timeout, 301, "Timeout of 301 over the limit of 300"},
        {timeout, 0, "Timeout of 0 under the limit of 1"},
        {protocol, 5, ""},
        {protocol, 6, "Protocol type 6 is not supported in this wrapper"},
        {protocol, 0x105, ""},  // only the low 8 bits count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.set, c.value), c.message) << c.value;
    }
}

// The message prints the float with six decimals and the limit as a whole number, so 300000.5 is
// refused as "300000.500000" against 300000.
TEST(PingParameters, StartingDurationNamesTheValueWithSixDecimals) {
    Parameters p;
    // The inner catch checks the text and rethrows, so EXPECT_THROW still sees the exception;
    // without the throw it would report that nothing was thrown.
    EXPECT_THROW(
        {
            try {
                p.set_starting_duration(300000.5f);
            } catch (const Network_tools::Parameters::exception& e) {
                EXPECT_STREQ(e.what(), "Starting duration of 300000.500000 over the limit of 300000");
                throw;
            }
        },
        Network_tools::Parameters::exception);
    EXPECT_THROW(p.set_starting_duration(-0.25f), Network_tools::Parameters::exception);
    // 12345.5 is exactly representable as a float, so the exact comparison below holds.
    p.set_starting_duration(12345.5f);
    EXPECT_EQ(p.starting_duration, 12345.5f);
}

// Spacing 100 with the default 60000 ms interval gives 600 probes; the refused spacing and the
// refused interval must leave both the spacing and that derived count as they were.
TEST(PingParameters, RefusedValuesLeaveTheFieldAsItWas) {
    Parameters p;
    p.set_probe_spacing(100);
    EXPECT_THROW(p.set_probe_spacing(0), Network_tools::Parameters::exception);
    EXPECT_THROW(p.set_high_frequency_interval(3600001), Network_tools::Parameters::exception);
    EXPECT_EQ(p.probe_spacing, 100u);
    EXPECT_EQ(p.probes, 600u);
    EXPECT_THROW(p.set_TTL(20), Network_tools::Parameters::exception);
    EXPECT_EQ(p.TTL, 128);
}

// Once an interval and a spacing are both set, probes is the interval divided by the spacing,
// rounded up, and set_probes no longer changes it, while force_set_probes still does.
TEST(PingParameters, ProbeCountFollowsIntervalAndSpacingOnceBothAreSet) {
    Parameters p;
    p.set_probes(20);
    p.set_probe_spacing(100);
    EXPECT_EQ(p.probes, 600u);  // 60000 / 100
    p.set_probes(5000);         // ignored, unchecked
    p.set_probes(0);
    EXPECT_EQ(p.probes, 600u);
    p.force_set_probes(7);  // the resume's way through
    EXPECT_EQ(p.probes, 7u);
    // A new spacing recomputes over the forced 7: 60000 / 7 = 8571.43.
    p.set_probe_spacing(7);
    EXPECT_EQ(p.probes, 8572u);  // rounded up, not checked here
    p.set_high_frequency_interval(3600000);
    p.set_probe_spacing(1);
    EXPECT_EQ(p.probes, 3600000u);

    // An interval of 0 turns the derivation off, so the count given through set_probes stays and
    // can still be changed; a later interval of 1000 recomputes 1000 / 100 = 10.
    Parameters q;
    q.set_high_frequency_interval(0);
    q.set_probes(20);
    q.set_probe_spacing(100);
    EXPECT_EQ(q.probes, 20u);  // no interval: the given count stays
    q.set_probes(30);
    EXPECT_EQ(q.probes, 30u);
    q.set_high_frequency_interval(1000);
    EXPECT_EQ(q.probes, 10u);
}

// The constructor's directory is joined with the file name of tool_path to give the native
// executable, while tool_path itself stays the fixed install path.
TEST(PingParameters, DefaultsOfANewSet) {
    Parameters p("/usr/local/bin/");
    EXPECT_EQ(p.tool_path, "/opt/Halvorn/Tools/traceroute/HV_traceroute");
    EXPECT_EQ(p.get_native_tool_executable(), "/usr/local/bin/HV_traceroute");
    EXPECT_EQ(p.timeout, 70);
    EXPECT_EQ(p.run_mode, 1);
    EXPECT_FALSE(p.JSON_output);
    EXPECT_EQ(p.protocol, protocol_t::unset);
    EXPECT_EQ(p.packet_loss_threshold, 100);
    EXPECT_EQ(p.packet_loss_window_length, 5000);
    EXPECT_EQ(p.high_frequency_interval, 60000u);
    EXPECT_TRUE(p.fall_back);
}

// Each case starts from defaults with host 192.0.2.1. The default command reads -4 --ping=128 -q 5
// -w 2,0,0 -n -Q 70 -N 1 host 2>&1. The protocol adds -I, -T, --tcpdata or --quic in front, and
// UDP adds -p and -O fix_dest_port only when a port was set.
TEST(PingParameters, CommandLineForEachModeAndOptionMix) {
    const std::string tool = "/opt/Halvorn/Tools/traceroute/HV_traceroute";
    struct Case {
        std::function<void(Parameters&)> set;
        std::string line;  // after the executable
    } const cases[] = {
        {[](Parameters& p) { p.protocol = protocol_t::icmp; },
         " -I -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 192.0.2.1 2>&1"},
        {[](Parameters& p) {
             // Spacing 100 gives 60000 / 100 = 600 probes, and the 5000 ms packet-loss window
             // becomes 5000 / 100 = 50 probes; run mode 0 is what adds the two packet-loss
             // options.
             p.protocol = protocol_t::udp;
             p.run_mode = 0;
             p.set_port(33434);
             p.set_probe_spacing(100);
             p.set_packet_loss_threshold(20);
         },
         " -4 --ping=128 -q 600 -z 100 --packet-loss-threshold=20 --packet-loss-window-size=50 -w 2,0,0 -n -Q 70"
         " -p 33434 -O fix_dest_port -N 1 192.0.2.1 2>&1"},
        {[](Parameters& p) {
             p.protocol = protocol_t::tcp;
             p.set_port(8080);
             p.IPv6 = true;
             p.host = "2001:db8::1";
         },
         " -T -6 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -p 8080 -N 1 2001:db8::1 2>&1"},
        {[](Parameters& p) {
             // The -w triple holds probe timeout, here factor and near factor, so 65, 3 and 4
             // print as 65,3,4.
             p.protocol = protocol_t::tcp_in_session;
             p.loose_match = true;
             p.set_here_factor(3);
             p.set_near_factor(4);
             p.set_probe_timeout(65);
             p.set_TTL(64);
             p.set_sim_probes(32);
             p.set_timeout(300, 1, 300);
         },
         " --tcpdata -4 --loose-match --ping=64 -q 5 -w 65,3,4 -n -Q 300 -N 32 192.0.2.1 2>&1"},
        {[](Parameters& p) { p.protocol = protocol_t::quic; },
         " --quic -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 192.0.2.1 2>&1"},
        // No protocol, no host, UDP without a port: nothing for them.
        {[](Parameters& p) { p.host.clear(); }, " -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 2>&1"},
        {[](Parameters& p) { p.protocol = protocol_t::udp; },
         " -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 192.0.2.1 2>&1"},
        // Spacings up to 10 ms go in seconds; packet-loss options only in run mode 0.
        {[](Parameters& p) { p.set_probe_spacing(10); },
         " -4 --ping=128 -q 6000 -z 0.010000 -w 2,0,0 -n -Q 70 -N 1 192.0.2.1 2>&1"},
        {[](Parameters& p) {
             // Interval 0 keeps the count at 5 though the spacing is 1 ms; a spacing of at most 10
             // ms is printed in seconds as 0.001000, and the window as 5000 / 1 = 5000.
             p.set_high_frequency_interval(0);
             p.set_probe_spacing(1);
             p.run_mode = 0;
         },
         " -4 --ping=128 -q 5 -z 0.001000 --packet-loss-threshold=100 --packet-loss-window-size=5000 -w 2,0,0 -n"
         " -Q 70 -N 1 192.0.2.1 2>&1"},
        {[](Parameters& p) {
             // 60000 / 11 = 5454.5 is rounded up to 5455; run mode 2 prints no packet-loss
             // options.
             p.set_probe_spacing(11);
             p.run_mode = 2;
         },
         " -4 --ping=128 -q 5455 -z 11 -w 2,0,0 -n -Q 70 -N 1 192.0.2.1 2>&1"},
        {[](Parameters& p) {
             // A 3000 ms window over a 5000 ms spacing is below one probe, yet it prints 1; the
             // count is 60000 / 5000 = 12.
             p.run_mode = 0;
             p.set_packet_loss_window_length(3000);
             p.set_probe_spacing(5000);
         },
         " -4 --ping=128 -q 12 -z 5000 --packet-loss-threshold=100 --packet-loss-window-size=1 -w 2,0,0 -n -Q 70"
         " -N 1 192.0.2.1 2>&1"},
        {[](Parameters& p) {
             // 5000 / 3000 = 1.67 prints as 1, so the window size is truncated, not rounded.
             p.run_mode = 0;
             p.set_probe_spacing(3000);
         },
         " -4 --ping=128 -q 20 -z 3000 --packet-loss-threshold=100 --packet-loss-window-size=1 -w 2,0,0 -n -Q 70"
         " -N 1 192.0.2.1 2>&1"},
        {[](Parameters& p) { p.run_mode = 0; }, " -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 192.0.2.1 2>&1"},
        // A destination that is neither an address nor a well-formed name reaches the tool as
        // one argument and cannot change the command.
        {[](Parameters& p) { p.host = "x; touch /tmp/owned"; },
         " -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 'x; touch /tmp/owned' 2>&1"},
        {[](Parameters& p) { p.host = "it's"; }, " -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 'it'\\''s' 2>&1"},
        {[](Parameters& p) { p.host = "target.example"; },
         " -4 --ping=128 -q 5 -w 2,0,0 -n -Q 70 -N 1 target.example 2>&1"},
    };
    // A fresh Parameters per case means each expected line reflects only that case's changes. A
    // host that is neither an address nor a well-formed name is single-quoted as one shell word,
    // with an embedded quote written as '\''.
    for (const auto& c : cases) {
        Parameters p;
        p.host = "192.0.2.1";
        c.set(p);
        EXPECT_EQ(p.get_cmd_line(), tool + c.line);
    }
}

}  // namespace
