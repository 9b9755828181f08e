#pragma once

#include <string>

namespace Network_tools {
namespace Delv {

// Error codes of the delv wrapper.
enum class err_t : int {
    none = 0,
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
    resolution_failure = 1012,
    answer_unsigned = 1013,
    transfer_not_supported = 1014,
};

// The result key of a code; "hv-delv.results.error.unknown" for any code not listed above.
std::string err_to_string(err_t code);

}  // namespace Delv
}  // namespace Network_tools
