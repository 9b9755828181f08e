#pragma once

// Error codes of the namewalk test, their result keys, and the translation of the error key
// that a finished dig query leaves in its document into a namewalk code.

#include <map>
#include <string>

namespace Network_tools::Namewalk {

enum class err_t : int {
    no_local_resolver_available = -2,
    root_server_or_tld_query_error = -1,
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
    unknown = 11,  // a dig key the translation does not know; it has no word of its own
    timeout = 12,
    missing_host = 13,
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
    too_many_cname_traversal = 1015,
    too_many_levels = 1016,
    nameserver_resolution_timeout = 1017,
    no_answers_or_authorities = 1018,
    no_valid_answers = 1019,
};

// "hv-dns.results.error." + the code's word; "hv-dns.results.error.unknown" for 11 and for
// every code not listed above.
std::string err_to_string(err_t code);

// The code under which the walk records or raises a failure: code 0 belongs to help and
// version texts (and reads "none" in a document), so a failure that arrives with it, the
// framework's own parsing errors among them, is recorded as the internal error.
err_t recorded_error(int code);

// Dig error key -> namewalk code, for the keys a dig query can leave behind.
const std::map<std::string, err_t>& direct_to_namewalk_errors();

// The code of a dig error key, compared byte for byte; any other key (the empty one
// included) gives err_t::unknown.
err_t direct_error_to_namewalk_error(const std::string& key);

}  // namespace Network_tools::Namewalk
