#pragma once

#include <string>

namespace Network_tools {
namespace Dig {

// Error codes of the dig wrapper. 0 to 10 are the DNS response codes of an answer.
enum class err_t : int {
    none = 0,
    form_err = 1,
    serv_fail = 2,
    nx_domain = 3,
    not_imp = 4,
    refused = 5,
    yx_domain = 6,
    yxrr_set = 7,
    nxrr_set = 8,
    not_auth = 9,
    not_zone = 10,
    timeout = 12,
    missing_query_type = 14,
    duplicate_host = 1001,
    invalid_host = 1002,
    internal_error = 1003,
    missing_argument_value = 1004,
    unrecognized_argument = 1005,
    wrong_argument_value = 1007,
    out_of_bounds_argument = 1009,
    missing_native_tools = 1010,
    missing_privileges = 1011,
    nameserver_resolution_failure = 1012,
    malformed_json = 1013,
    nameserver_unreachable = 1014,
    dnssec_resolution_failure = 1015,
    dnssec_answer_unsigned = 1016,
    dnssec_unknown = 1017,
    no_answers_or_authorities = 1018,
};

// The result key of a code; "hv-dns.results.error.unknown" for any code not listed above.
std::string err_to_string(err_t code);

}  // namespace Dig
}  // namespace Network_tools
