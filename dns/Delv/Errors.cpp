/*
 * Maps each delv error code to its message key under "hv-delv.results.error.".
 */
#include "dns/Delv/Errors.hpp"

namespace Network_tools {
namespace Delv {

std::string err_to_string(err_t code) {
    // The switch has no default branch. A value outside the listed enumerators, such as one cast
    // from an integer, leaves the switch and gets the key after it.
    switch (code) {
        case err_t::none: return "hv-delv.results.error.none";
        case err_t::missing_query_type: return "hv-delv.results.error.missing-query-type";
        case err_t::duplicate_host: return "hv-delv.results.error.duplicate-host";
        case err_t::invalid_host: return "hv-delv.results.error.invalid-host";
        case err_t::internal_error: return "hv-delv.results.error.internal-error";
        case err_t::missing_argument_value: return "hv-delv.results.error.missing-argument-value";
        case err_t::unrecognized_argument: return "hv-delv.results.error.unrecognized-argument";
        case err_t::wrong_argument_value: return "hv-delv.results.error.wrong-argument-value";
        case err_t::out_of_bounds_argument: return "hv-delv.results.error.out-of-bounds-argument";
        case err_t::missing_native_tools: return "hv-delv.results.error.missing-native-tools";
        case err_t::missing_privileges: return "hv-delv.results.error.missing-privileges";
        case err_t::resolution_failure: return "hv-delv.results.error.resolution-failure";
        case err_t::answer_unsigned: return "hv-delv.results.error.answer-unsigned";
        case err_t::transfer_not_supported: return "hv-delv.results.error.transfer-not-supported";
    }
    // This key is reached only by values that no case above names.
    return "hv-delv.results.error.unknown";
}

}  // namespace Delv
}  // namespace Network_tools
