#pragma once

// Why an in-session TCP measurement fell back to plain TCP. The ping and traceroute wrappers
// both read these from the native tool's failure texts; the traceroute wrapper also reads the
// reason its additional ping found.

#include <cstdint>
#include <string>

namespace Network_tools {

enum class fall_back_reason_t : std::uint16_t {
    none = 0,
    tcp_sack_not_permitted = 1,
    malformed_sack_option = 2,
    unexpected_overlap_of_sack_intervals = 3,
    cannot_complete_initial_tcp_handshake = 4,
    missing_sack_option = 5,
    unknown = 6,  // any other SACK problem
};

// "fall-back-reason." followed by the reason's word; every value but 1 to 5 gives
// "fall-back-reason.unknown".
std::string fall_back_reason_to_string(fall_back_reason_t reason);

// The reason named by a failed tool run's text: the first of the tool's SACK texts found, in
// the order of the values, "SACK" anywhere meaning unknown; none when the text names none.
fall_back_reason_t find_fall_back_reason(const std::string& output);

}  // namespace Network_tools
