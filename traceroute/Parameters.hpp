#pragma once

#include "wrapper/Parameters.hpp"

#include <cstdint>
#include <string>

namespace Network_tools::Traceroute {

// Everything one trace needs: the destination, the probing protocol, the limits and factors
// handed to the native tool, and the switches of the extra measurements (ECN and AccECN,
// path MTU, loose matching, additional pings, loose-match discovery). The input handlers
// fill the fields directly or through the checking setters; the run, the output parser and
// the loose-match discovery read them.
class Parameters : public Network_tools::Parameters {
public:
    static constexpr const char* default_tool_path = "/opt/Halvorn/Tools/traceroute/HV_traceroute";
    static constexpr std::uint16_t default_timeout = 60;
    static constexpr std::uint8_t not_set = 255;  // DSCP and ECN without a value

    std::string host;        // what the tool is given; the address once the input is checked
    std::string given_host;  // the destination as the user first gave it, reported as the host name
    protocol_t protocol = protocol_t::unset;
    bool use_IPv6 = false;
    std::uint8_t max_hops = 30;
    std::uint8_t probes_per_TTL = 3;
    std::uint8_t probe_timeout = 2;  // s
    std::uint8_t allowed_hop_failures = 10;
    std::uint8_t DSCP = not_set;
    std::uint8_t ECN = not_set;
    std::uint16_t port = 0;  // 0: the tool's default port for the mode
    std::uint8_t sim_probes = 16;
    bool MTU_discovery = false;
    bool resolve_hop_names = true;
    bool run_additional_pings = true;
    bool additional_pings_sequential = false;
    std::uint8_t additional_ping_probes = 20;
    int additional_ping_probe_spacing = 250;  // ms
    bool in_session_fall_back = true;
    bool loose_match = false;
    int here_factor = 0;
    int near_factor = 0;
    bool loose_match_discovery = false;
    bool acc_ECN = false;
    bool force_OS_behavior = false;  // resolve names with the unspecified family

    explicit Parameters(const std::string& tool_dir = "");
    Parameters(const Parameters&) = default;
    Parameters& operator=(const Parameters&) = default;
    ~Parameters() override;

    // The trace command, ending with " 2>&1".
    std::string get_cmd_line() const override;

    // Each refuses a value outside its limits with Network_tools::Parameters::exception and
    // leaves the field as it was.
    void set_additional_ping_probes(int value);
    void set_protocol(protocol_t value);
    void set_here_factor(int value);
    void set_ECN(int value);  // -1: not set
    void set_allowed_hop_failures(int value);
    void set_max_hops(int value);
    void set_near_factor(int value);
    void set_sim_probes(int value);
    void set_port(int value);
    void set_probes_per_TTL(int value);
    void set_additional_ping_probe_spacing(int value);
    void set_DSCP(int value);  // -1: not set; at most 56
    void set_probe_timeout(int value);
};

}  // namespace Network_tools::Traceroute
