#pragma once

#include <cstdint>
#include <string>

namespace Network_tools::Traceroute {

// The traceroute error codes. 1, 2, 4, 12, 1008 and 1013 are findings of a trace, written
// into the printed document; the others end the run.
enum class err_t : std::uint16_t {
    none = 0,
    timeout = 1,
    too_many_hops = 2,
    resolution_failed = 3,
    too_many_hop_failures = 4,
    missing_host = 6,
    ping_timeout = 11,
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
};

// The result key of a code: "hv-traceroute.results.error." + its word ("unknown" for a code
// outside the table); code 11 has the ping's whole key.
std::string err_to_string(err_t code);

}  // namespace Network_tools::Traceroute
