// Traceroute parameters: setters with their limits and texts, the error keys and the trace
// command line.

#include "traceroute/Errors.hpp"
#include "traceroute/Parameters.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Network_tools::protocol_t;
using Network_tools::Traceroute::err_t;
using Network_tools::Traceroute::err_to_string;
using Network_tools::Traceroute::Parameters;
using Refused = Network_tools::Parameters::exception;

// One setter with its getter and inclusive bounds. An empty under skips the low - 1 check.
struct SetterCase {
    const char* name;
    std::function<void(Parameters&, int)> set;
    std::function<int(const Parameters&)> get;
    int low, high;
    std::string under, over;  // messages for low - 1 and high + 1
};

// Both bounds must be accepted and read back. One past each bound must be refused with its exact
// text, and the field must keep its value.
TEST(TracerouteParameters, SettersKeepTheirLimitsAndTexts) {
    // set_timeout takes its own limits as arguments, so the timeout case passes 1 and 300 itself.
    const SetterCase cases[] = {
        {"additional pings", &Parameters::set_additional_ping_probes,
         [](const Parameters& p) { return p.additional_ping_probes; }, 0, 30,
         "Additional Ping Probes of -1 under the limit of 0", "Additional Ping Probes of 31 over the limit of 30"},
        {"here", &Parameters::set_here_factor, [](const Parameters& p) { return p.here_factor; }, 0, 100,
         "Here factor of -1 under the limit of 0", "Here factor of 101 over the limit of 100"},
        {"ECN", &Parameters::set_ECN, [](const Parameters& p) { return p.ECN; }, 0, 3, "", "ECN of 4 over the limit of 3"},
        {"hop failures", &Parameters::set_allowed_hop_failures,
         [](const Parameters& p) { return p.allowed_hop_failures; }, 2, 20,
         "Allowed hop failures of 1 under the limit of 2", "Allowed hop failures of 21 over the limit of 20"},
        {"max hops", &Parameters::set_max_hops, [](const Parameters& p) { return p.max_hops; }, 10, 128,
         "Max hop of 9 under the limit of 10", "Max hop of 129 over the limit of 128"},
        {"near", &Parameters::set_near_factor, [](const Parameters& p) { return p.near_factor; }, 0, 100,
         "Near factor of -1 under the limit of 0", "Near factor of 101 over the limit of 100"},
        {"sim probes", &Parameters::set_sim_probes, [](const Parameters& p) { return p.sim_probes; }, 1, 32,
         "Simultaneous probes of 0 under the limit of 1", "Simultaneous probes of 33 over the limit of 32"},
        {"port", &Parameters::set_port, [](const Parameters& p) { return p.port; }, 1, 65535,
         "Port 0 under the limit of 1", "Port 65536 over the limit of 65535"},
        {"probes per TTL", &Parameters::set_probes_per_TTL, [](const Parameters& p) { return p.probes_per_TTL; }, 1,
         30, "Probes per TTL of 0 under the limit of 1", "Probes per TTL of 31 over the limit of 30"},
        {"spacing", &Parameters::set_additional_ping_probe_spacing,
         [](const Parameters& p) { return p.additional_ping_probe_spacing; }, 100, 1000,
         "Additional Ping Probe Spacing of 99ms under the limit of 100ms",
         "Additional Ping Probe Spacing of 1001ms over the limit of 1000ms"},
        {"DSCP", &Parameters::set_DSCP, [](const Parameters& p) { return p.DSCP; }, 0, 56, "",
         "DSCP of 57 over the limit of 56"},
        {"probe timeout", &Parameters::set_probe_timeout, [](const Parameters& p) { return p.probe_timeout; }, 1, 65,
         "Probe timeout of 0s under the limit of 1s", "Probe timeout of 66s over the limit of 65s"},
        {"timeout", [](Parameters& p, int v) { p.set_timeout(v, 1, 300); },
         [](const Parameters& p) { return p.timeout; }, 1, 300, "Timeout of 0 under the limit of 1",
         "Timeout of 301 over the limit of 300"},
    };
    for (const auto& c : cases) {
        Parameters p;
        // High is set last, so high is the value every refused attempt must leave in place.
        for (int value : {c.low, c.high}) {
            c.set(p, value);
            EXPECT_EQ(c.get(p), value) << c.name;
        }
        // A refused value leaves the field as it was.
        auto refused = [&](int value) {
            try {
                c.set(p, value);
            } catch (const Refused& e) {
                EXPECT_EQ(c.get(p), c.high) << c.name;
                return std::string(e.what());
            }
            return std::string("accepted");
        };
        EXPECT_EQ(refused(c.high + 1), c.over) << c.name;
        // DSCP and ECN list no under text because -1 is accepted for them, as the next test shows.
        if (!c.under.empty()) {
            EXPECT_EQ(refused(c.low - 1), c.under) << c.name;
        }
    }
}

// -1 is accepted by both setters and stored as 255; only values below -1 are refused.
TEST(TracerouteParameters, MinusOneUnsetsDscpAndEcn) {
    Parameters p;
    p.set_DSCP(8);
    p.set_ECN(2);
    p.set_DSCP(-1);
    p.set_ECN(-1);
    EXPECT_EQ(p.DSCP, 255);
    EXPECT_EQ(p.ECN, 255);
    // Member-function pointers let the same refusal check run for both setters on the same object.
    for (auto set : {&Parameters::set_DSCP, &Parameters::set_ECN}) {
        try {
            (p.*set)(-2);
            ADD_FAILURE() << "-2 accepted";
        } catch (const Refused& e) {
            EXPECT_NE(std::string(e.what()).find("-2 under the limit of -1"), std::string::npos) << e.what();
        }
    }
}

// A protocol value past quic is refused with its number in the text, and the earlier quic setting
// is kept.
TEST(TracerouteParameters, ProtocolAboveQuicIsRefused) {
    Parameters p;
    p.set_protocol(protocol_t::quic);
    try {
        p.set_protocol(static_cast<protocol_t>(6));
        ADD_FAILURE() << "6 accepted";
    } catch (const Refused& e) {
        EXPECT_STREQ(e.what(), "Protocol type 6 is not supported in this wrapper");
    }
    EXPECT_EQ(p.protocol, protocol_t::quic);
}

// err_to_string maps each code to its key; 5, 100 and 1014 all give the unknown key, and 11 gives
// a ping key.
TEST(TracerouteParameters, ErrorKeys) {
    const std::pair<int, std::string> cases[] = {
        {0, "hv-traceroute.results.error.none"},
        {1, "hv-traceroute.results.error.timeout"},
        {2, "hv-traceroute.results.error.too-many-hops"},
        {3, "hv-traceroute.results.error.resolution-failed"},
        {4, "hv-traceroute.results.error.too-many-hop-failures"},
        {5, "hv-traceroute.results.error.unknown"},
        {6, "hv-traceroute.results.error.missing-host"},
        {11, "hv-ping.results.error.timeout"},
        {12, "hv-traceroute.results.error.destination-unreachable"},
        {101, "hv-traceroute.results.error.trace-mode-not-specified"},
        {1001, "hv-traceroute.results.error.duplicate-host"},
        {1002, "hv-traceroute.results.error.internal-error"},
        {1003, "hv-traceroute.results.error.missing-argument-value"},
        {1004, "hv-traceroute.results.error.unrecognized-argument"},
        {1005, "hv-traceroute.results.error.address-failure"},
        {1006, "hv-traceroute.results.error.network-unreachable"},
        {1007, "hv-traceroute.results.error.wrong-argument-value"},
        {1008, "hv-traceroute.results.error.destination-unrecognized"},
        {1009, "hv-traceroute.results.error.out-of-bounds-argument"},
        {1010, "hv-traceroute.results.error.missing-native-tools"},
        {1011, "hv-traceroute.results.error.missing-privileges"},
        {1012, "hv-traceroute.results.error.malformed-json"},
        {1013, "hv-traceroute.results.error.sack-issue"},
        {1014, "hv-traceroute.results.error.unknown"},
        {100, "hv-traceroute.results.error.unknown"},
    };
    for (const auto& [code, key] : cases) {
        // The cast lets codes with no named enumerator reach err_to_string, such as 100 and 1014.
        EXPECT_EQ(err_to_string(static_cast<err_t>(code)), key) << code;
    }
}

// get_cmd_line joins tool_dir and the tool name, then "-e", the protocol flag, the address family,
// the options, the destination and "2>&1". The last part merges the tool's standard error into its
// output.
TEST(TracerouteParameters, CommandLines) {
    struct Case {
        std::function<void(Parameters&)> change;
        std::string expected;
    } const cases[] = {
        {[](Parameters& p) { p.set_protocol(protocol_t::icmp); },
         "/opt/Halvorn/Tools/traceroute/HV_traceroute -e -I -4 -m 30 -q 3 -w 2,0,0 -H 10 -Q 60 -N 16 192.0.2.1 2>&1"},
        // UDP has no flag of its own, a port of 0 none either.
        {[](Parameters& p) { p.protocol = protocol_t::udp; },
         "/opt/Halvorn/Tools/traceroute/HV_traceroute -e -4 -m 30 -q 3 -w 2,0,0 -H 10 -Q 60 -N 16 192.0.2.1 2>&1"},
        {[](Parameters& p) {
             // Every option at a limit or set: "-w 65,7,100" is probe timeout, here factor and
             // near factor in that order, and "-Q 300" is the timeout.
             p.protocol = protocol_t::tcp;
             p.use_IPv6 = true;
             p.loose_match = true;
             p.set_max_hops(128);
             p.set_probes_per_TTL(30);
             p.set_probe_timeout(65);
             p.set_here_factor(7);
             p.set_near_factor(100);
             p.set_allowed_hop_failures(2);
             p.set_DSCP(56);
             p.set_ECN(0);
             p.acc_ECN = true;
             p.resolve_hop_names = false;
             p.set_timeout(300, 1, 300);
             p.set_port(8080);
             p.set_sim_probes(1);
             p.MTU_discovery = true;
             p.host = "2001:db8::1";
         },
         "/opt/Halvorn/Tools/traceroute/HV_traceroute -e -T -6 --loose-match -m 128 -q 30 -w 65,7,100 -H 2 "
         "--dscp=56 --ecn=0 --acc-ecn -n -Q 300 -p 8080 -N 1 --mtu 2001:db8::1 2>&1"},
        {[](Parameters& p) {
             p.set_protocol(protocol_t::tcp_in_session);
             // A directory ending in "/" joins straight onto the tool name.
             p.tool_dir = "/tmp/tools/";
         },
         "/tmp/tools/HV_traceroute -e --tcpdata -4 -m 30 -q 3 -w 2,0,0 -H 10 -Q 60 -N 16 192.0.2.1 2>&1"},
        // A directory without its "/" is joined as it is.
        {[](Parameters& p) {
             p.set_protocol(protocol_t::quic);
             p.tool_dir = "/tmp/tools";
             // An empty host leaves out the destination word entirely, as the expected line ends
             // with the options and "2>&1".
             p.host.clear();
         },
         "/tmp/toolsHV_traceroute -e --quic -4 -m 30 -q 3 -w 2,0,0 -H 10 -Q 60 -N 16 2>&1"},
        // A destination that is neither an address nor a name stays one quoted word.
        {[](Parameters& p) {
             p.set_protocol(protocol_t::icmp);
             // The inner single quotes are closed, escaped as '\'' and reopened, so the shell
             // receives the whole value as one argument.
             p.host = "x';touch /tmp/owned;'";
         },
         "/opt/Halvorn/Tools/traceroute/HV_traceroute -e -I -4 -m 30 -q 3 -w 2,0,0 -H 10 -Q 60 -N 16 "
         "'x'\\'';touch /tmp/owned;'\\''' 2>&1"},
    };
    for (const auto& c : cases) {
        Parameters p;
        // Host is set before change, so a case can replace or clear it.
        p.host = "192.0.2.1";
        c.change(p);
        EXPECT_EQ(p.get_cmd_line(), c.expected);
    }
}

}  // namespace
