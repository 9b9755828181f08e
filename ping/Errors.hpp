#pragma once

#include <cstdint>
#include <string>

namespace Network_tools::Ping {

// The ping error codes; each has its result key (err_to_string).
enum class err_t : std::int32_t {
    none = 0,
    resolution_failed = 3,
    missing_host = 6,
    destination_unreachable = 12,
    trace_mode_not_specified = 101,
    duplicate_host = 1001,
    internal_error = 1002,
    missing_argument_value = 1003,
    unrecognized_argument = 1004,
    address_failure = 1005,
    network_unreachable = 1006,
    wrong_argument_value = 1007,
    destination_unrecognized = 1008,
    out_of_bounds_argument = 1009,
    missing_native_tools = 1010,
    missing_privileges = 1011,
    malformed_json = 1012,
    sack_issue = 1013,
    packet_loss_threshold_violation = 1014,
    timeout = 11010,
};

// The result key of a code; "hv-ping.results.error.unknown" for a code outside the table.
std::string err_to_string(err_t code);

}  // namespace Network_tools::Ping
