#pragma once

#include "wrapper/Parameters.hpp"

#include <cstdint>
#include <string>

namespace Network_tools::Ping {

// One ping measurement: destination, probing mode, probe counts and timing, the packet-loss
// check, and the counters a resumed measurement carries over from earlier partial runs.
// The fields are public: the ping input, the traceroute wrapper and the namewalk ping
// diagnostics fill them directly or through the checking setters.
class Parameters : public Network_tools::Parameters {
public:
    static constexpr const char* default_tool_path = "/opt/Halvorn/Tools/traceroute/HV_traceroute";
    static constexpr std::uint16_t default_timeout = 70;

    std::string host;
    protocol_t protocol = protocol_t::unset;
    bool IPv6 = false;
    std::uint8_t TTL = 128;
    std::uint32_t probes = 5;
    std::uint32_t probe_spacing = 0;                 // ms; 0: the tool's own pace, no packet-loss options
    std::uint8_t probe_timeout = 2;                  // s
    std::uint16_t port = 0;                          // 0: the tool's default port for the mode
    std::uint8_t packet_loss_threshold = 100;        // %
    std::uint16_t packet_loss_window_length = 5000;  // ms
    std::uint8_t sim_probes = 1;
    bool fall_back = true;  // in-session TCP may fall back to plain TCP
    bool loose_match = false;
    std::uint32_t here_factor = 0;
    std::uint32_t near_factor = 0;
    std::uint32_t high_frequency_interval = 60000;  // ms; 0: no continuous ping
    std::uint32_t starting_RTT = 0;                 // resumed run: index of this run's first metric
    float starting_duration = 0;                    // resumed run: ms already spent
    std::uint32_t timeout_count = 0;                // resumed run: probes already lost
    std::uint32_t unreachable_count = 0;            // resumed run: probes already unreachable
    bool force_OS_behavior = false;                 // resolve names with the unspecified family

    explicit Parameters(const std::string& tool_dir = "");
    Parameters(const Parameters&) = default;
    Parameters& operator=(const Parameters&) = default;
    ~Parameters() override;

    std::string get_cmd_line() const override;

    // Each refuses a value outside its limits with Network_tools::Parameters::exception and
    // leaves the field as it was.
    void set_protocol(protocol_t value);
    void set_TTL(int value);
    // Ignored while both the high-frequency interval and the probe spacing are set: the
    // probe count then follows from them.
    void set_probes(int value);
    void force_set_probes(int value);
    void set_probe_spacing(int value);
    void set_probe_timeout(int value);
    void set_port(int value);
    void set_packet_loss_threshold(int value);
    void set_packet_loss_window_length(int value);
    void set_sim_probes(int value);
    void set_here_factor(int value);
    void set_near_factor(int value);
    void set_high_frequency_interval(int value);
    void set_starting_RTT(int value);
    void set_timeout_count(int value);
    void set_unreachable_count(int value);
    void set_starting_duration(float value);

private:
    void derive_probes();
};

}  // namespace Network_tools::Ping
