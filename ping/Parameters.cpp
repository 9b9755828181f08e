/*
 * Checks and stores the settings of one ping run and renders them as the shell command that starts
 * the native tool. Every integer setter passes its value through the inherited checked() with a
 * message prefix from texts, a unit and inclusive bounds, then narrows it to the field's width;
 * each pair of bounds fits that width. The probe count is tied to the probe spacing and the
 * high-frequency interval: setting either one recomputes the count once both are nonzero, so the
 * order of the setter calls decides which count wins. get_cmd_line only reads the fields.
 */
#include "ping/Parameters.hpp"

#include "ping/Format.hpp"
#include "ping/Texts.hpp"
#include "wrapper/Address.hpp"
#include "wrapper/Shell.hpp"

#include <cstdio>

namespace Network_tools::Ping {

// run_mode starts at 1, so get_cmd_line adds the packet-loss options only after something sets it
// to 0.
Parameters::Parameters(const std::string& tool_dir_) {
    tool_path = default_tool_path;
    tool_dir = tool_dir_;
    timeout = default_timeout;
    JSON_output = false;
    run_mode = 1;
}

Parameters::~Parameters() = default;

void Parameters::set_protocol(protocol_t value) {
    // Only the low eight bits are compared, against quic as the highest accepted enumerator; the
    // message shows those bits, e.g. "Protocol type 200 is not supported in this wrapper".
    auto low_bits = static_cast<unsigned>(static_cast<std::uint8_t>(value));
    if (low_bits > static_cast<unsigned>(protocol_t::quic)) {
        throw exception(std::string(texts::protocol_type) + std::to_string(low_bits) +
                        std::string(texts::not_supported));
    }
    protocol = value;
}

void Parameters::set_TTL(int value) { TTL = static_cast<std::uint8_t>(checked(texts::limit_TTL, "", value, 32, 255)); }

void Parameters::set_probes(int value) {
    if (high_frequency_interval != 0 && probe_spacing != 0) {
        return;
    }
    // force_set_probes writes even while the coupling holds, with the same bounds.
    force_set_probes(value);
}

void Parameters::force_set_probes(int value) {
    // A later change of spacing or interval can still replace this count through derive_probes.
    probes = static_cast<std::uint32_t>(checked(texts::limit_probes, "", value, 1, 1000));
}

void Parameters::derive_probes() {
    if (high_frequency_interval != 0 && probe_spacing != 0) {
        // Ceiling division: an interval of 60000 ms with a spacing of 7000 ms gives 8, plus 1 for
        // the 4000 ms remainder, so 9 probes. The result is not held to force_set_probes' 1000
        // here; for example, 3600000 ms at 1 ms gives 3600000.
        probes = high_frequency_interval / probe_spacing + (high_frequency_interval % probe_spacing != 0 ? 1 : 0);
    }
}

void Parameters::set_probe_spacing(int value) {
    // From 1 ms to 30 s; the probe count is recomputed only when the interval is nonzero too.
    probe_spacing = static_cast<std::uint32_t>(checked(texts::limit_probe_spacing, texts::unit_ms, value, 1, 30000));
    derive_probes();
}

void Parameters::set_probe_timeout(int value) {
    probe_timeout = static_cast<std::uint8_t>(checked(texts::limit_probe_timeout, texts::unit_s, value, 1, 65));
}

void Parameters::set_port(int value) {
    // Because the lower bound is 1, this setter cannot restore the default 0 that means the tool's
    // own port.
    port = static_cast<std::uint16_t>(checked(texts::limit_port, "", value, 1, 65535));
}

void Parameters::set_packet_loss_threshold(int value) {
    packet_loss_threshold = static_cast<std::uint8_t>(checked(texts::limit_packet_loss_threshold, "", value, 0, 100));
}

void Parameters::set_packet_loss_window_length(int value) {
    packet_loss_window_length =
        static_cast<std::uint16_t>(checked(texts::limit_packet_loss_window_length, "", value, 1, 10000));
}

void Parameters::set_sim_probes(int value) {
    sim_probes = static_cast<std::uint8_t>(checked(texts::limit_sim_probes, "", value, 1, 32));
}

void Parameters::set_here_factor(int value) {
    // The here and near factors end up in the comma-separated -w value of get_cmd_line.
    here_factor = static_cast<std::uint32_t>(checked(texts::limit_here_factor, "", value, 0, 100));
}

void Parameters::set_near_factor(int value) {
    near_factor = static_cast<std::uint32_t>(checked(texts::limit_near_factor, "", value, 0, 100));
}

void Parameters::set_high_frequency_interval(int value) {
    // At most one hour in milliseconds; 0 switches the coupling off and keeps the current probe
    // count.
    high_frequency_interval =
        static_cast<std::uint32_t>(checked(texts::limit_high_frequency_interval, "", value, 0, 3600000));
    derive_probes();
}

void Parameters::set_starting_RTT(int value) {
    starting_RTT = static_cast<std::uint32_t>(checked(texts::limit_starting_RTT, "", value, 0, 65535));
}

void Parameters::set_timeout_count(int value) {
    timeout_count = static_cast<std::uint32_t>(checked(texts::limit_timeout_count, "", value, 0, 65535));
}

void Parameters::set_unreachable_count(int value) {
    unreachable_count = static_cast<std::uint32_t>(checked(texts::limit_unreachable_count, "", value, 0, 65535));
}

void Parameters::set_starting_duration(float value) {
    constexpr float maximum = 300000;
    constexpr float minimum = 0;
    auto refuse = [&](std::string_view relation, float bound) {
        throw exception(std::string(texts::limit_starting_duration) + fixed6(value) + std::string(relation) +
                        std::to_string(static_cast<int>(bound)));
    };
    // The upper bound is checked first; for example, 400000 gives "Starting duration of
    // 400000.000000 over the limit of 300000".
    if (value > maximum) {
        refuse(texts::over_the_limit, maximum);
    }
    // Written so that a value that is not a number is refused too.
    if (!(value >= minimum)) {
        refuse(texts::under_the_limit, minimum);
    }
    starting_duration = value;
}

std::string Parameters::get_cmd_line() const {
    // Options follow the executable in a fixed order. UDP and any other protocol add no mode flag.
    std::string line = get_native_tool_executable();
    switch (protocol) {
        case protocol_t::icmp: line += " -I"; break;
        case protocol_t::tcp: line += " -T"; break;
        case protocol_t::tcp_in_session: line += " --tcpdata"; break;
        case protocol_t::quic: line += " --quic"; break;
        default: break;
    }
    line += IPv6 ? " -6" : " -4";
    if (loose_match) {
        line += " --loose-match";
    }
    // std::to_string promotes the uint8_t TTL, so it prints as a number and not as a character.
    line += " --ping=" + std::to_string(TTL);
    line += " -q " + std::to_string(probes);
    if (probe_spacing != 0) {
        // The tool reads values up to 10 as seconds, larger ones as milliseconds.
        line += " -z ";
        line +=
            probe_spacing > 10 ? std::to_string(probe_spacing) : fixed6(static_cast<float>(probe_spacing) / 1000.0f);
        if (run_mode == 0) {
            // The window is counted in probes: 5000 ms at a spacing of 300 ms gives 16 by integer
            // division, and a window shorter than one spacing still gets 1. probe_spacing is
            // nonzero here, so there is no division by zero.
            std::uint32_t window =
                packet_loss_window_length < probe_spacing ? 1 : packet_loss_window_length / probe_spacing;
            line += " --packet-loss-threshold=" + std::to_string(packet_loss_threshold);
            line += " --packet-loss-window-size=" + std::to_string(window);
        }
    }
    line +=
        " -w " + std::to_string(probe_timeout) + "," + std::to_string(here_factor) + "," + std::to_string(near_factor);
    // -Q carries the overall timeout, which is 70 unless changed.
    line += " -n -Q " + std::to_string(timeout);
    // A port of 0 adds no -p, so the tool's default port for the mode applies.
    if (port != 0) {
        line += " -p " + std::to_string(port);
        // The help text gives UDP a starting port rather than a fixed one, so an explicit UDP port
        // also gets the extra -O option.
        if (protocol == protocol_t::udp) {
            line += " -O fix_dest_port";
        }
    }
    line += " -N " + std::to_string(sim_probes);
    if (!host.empty()) {
        // shell_word turns the host into a single shell word, because the whole line runs through
        // a shell; an empty host adds nothing.
        line += " " + shell_word(host);
    }
    // Standard error joins standard output, so the tool's failure texts land in the same captured
    // text.
    line += " 2>&1";
    return line;
}

}  // namespace Network_tools::Ping
