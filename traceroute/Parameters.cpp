/*
 * Holds the traceroute settings, checks them and turns them into the native tool's command. Each
 * numeric setter passes its value to checked with a message prefix from TraceTexts and stores only
 * a result computed from what checked returns, so a throw leaves the field unchanged. get_cmd_line
 * reads the fields in a fixed order and leaves out DSCP, ECN and port while they hold their "no
 * value" markers.
 */
#include "traceroute/Parameters.hpp"

#include "traceroute/TraceTexts.hpp"
#include "wrapper/Shell.hpp"

namespace Network_tools::Traceroute {

namespace {

// -1 stands for "no value", kept as 255 so that the command line leaves the option out.
std::uint8_t optional_value(int value) { return value == -1 ? Parameters::not_set : static_cast<std::uint8_t>(value); }

}  // namespace

// Sets only inherited fields; every traceroute field keeps its in-class default, such as 30 hops
// and 3 probes per TTL.
Parameters::Parameters(const std::string& tool_dir_) {
    tool_path = default_tool_path;
    tool_dir = tool_dir_;
    timeout = default_timeout;
    JSON_output = false;
    run_mode = 1;
}

Parameters::~Parameters() = default;

void Parameters::set_additional_ping_probes(int value) {
    additional_ping_probes =
        static_cast<std::uint8_t>(checked(texts::limit_additional_ping_probes, "", value, 0, 30));
}

// The enumerator is read as its underlying byte and compared with quic's number, so anything
// numbered above quic is refused with a message such as "Protocol type 9 is not supported in this
// wrapper".
void Parameters::set_protocol(protocol_t value) {
    auto number = static_cast<unsigned>(static_cast<std::uint8_t>(value));
    if (number > static_cast<unsigned>(protocol_t::quic)) {
        throw exception(std::string(texts::protocol_type) + std::to_string(number) +
                        std::string(texts::not_supported));
    }
    protocol = value;
}

void Parameters::set_here_factor(int value) { here_factor = checked(texts::limit_here_factor, "", value, 0, 100); }

// -1 passes checked and optional_value turns it into not_set, which drops --ecn from the command;
// 0 to 3 are stored as given.
void Parameters::set_ECN(int value) { ECN = optional_value(checked(texts::limit_ECN, "", value, -1, 3)); }

void Parameters::set_allowed_hop_failures(int value) {
    allowed_hop_failures = static_cast<std::uint8_t>(checked(texts::limit_allowed_hop_failures, "", value, 2, 20));
}

void Parameters::set_max_hops(int value) {
    max_hops = static_cast<std::uint8_t>(checked(texts::limit_max_hops, "", value, 10, 128));
}

void Parameters::set_near_factor(int value) { near_factor = checked(texts::limit_near_factor, "", value, 0, 100); }

void Parameters::set_sim_probes(int value) {
    sim_probes = static_cast<std::uint8_t>(checked(texts::limit_sim_probes, "", value, 1, 32));
}

void Parameters::set_port(int value) {
    port = static_cast<std::uint16_t>(checked(texts::limit_port, "", value, 1, 65535));
}

void Parameters::set_probes_per_TTL(int value) {
    probes_per_TTL = static_cast<std::uint8_t>(checked(texts::limit_probes_per_TTL, "", value, 1, 30));
}

void Parameters::set_additional_ping_probe_spacing(int value) {
    additional_ping_probe_spacing =
        checked(texts::limit_additional_ping_probe_spacing, texts::unit_ms, value, 100, 1000);
}

void Parameters::set_DSCP(int value) { DSCP = optional_value(checked(texts::limit_DSCP, "", value, -1, 56)); }

void Parameters::set_probe_timeout(int value) {
    probe_timeout = static_cast<std::uint8_t>(checked(texts::limit_probe_timeout, texts::unit_s, value, 1, 65));
}

// With protocol tcp, IPv4 and all other defaults, the line is the executable followed by " -e -T
// -4 -m 30 -q 3 -w 2,0,0 -H 10 -Q 60 -N 16", then the host as shell_word returns it, then " 2>&1".
std::string Parameters::get_cmd_line() const {
    std::string line = get_native_tool_executable();
    line += " -e";
    switch (protocol) {
        case protocol_t::icmp: line += " -I"; break;
        case protocol_t::tcp: line += " -T"; break;
        case protocol_t::tcp_in_session: line += " --tcpdata"; break;
        case protocol_t::quic: line += " --quic"; break;
        default: break;
    }
    line += use_IPv6 ? " -6" : " -4";
    if (loose_match) {
        line += " --loose-match";
    }
    line += " -m " + std::to_string(max_hops);
    line += " -q " + std::to_string(probes_per_TTL);
    // The three values share one option, separated by commas: a probe timeout of 2 with both
    // factors at 0 gives " -w 2,0,0".
    line +=
        " -w " + std::to_string(probe_timeout) + "," + std::to_string(here_factor) + "," + std::to_string(near_factor);
    line += " -H " + std::to_string(allowed_hop_failures);
    if (DSCP != not_set) {
        line += " --dscp=" + std::to_string(DSCP);
    }
    if (ECN != not_set) {
        line += " --ecn=" + std::to_string(ECN);
    }
    if (acc_ECN) {
        line += " --acc-ecn";
    }
    if (!resolve_hop_names) {
        line += " -n";
    }
    line += " -Q " + std::to_string(timeout);
    // set_port's floor is 1, so only a field that was never set leaves out -p.
    if (port != 0) {
        line += " -p " + std::to_string(port);
    }
    line += " -N " + std::to_string(sim_probes);
    if (MTU_discovery) {
        line += " --mtu";
    }
    if (!host.empty()) {
        line += " " + shell_word(host);
    }
    // Shell syntax that sends the tool's standard error into its standard output, so both are read
    // as one stream.
    line += " 2>&1";
    return line;
}

}  // namespace Network_tools::Traceroute
