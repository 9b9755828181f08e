/*
 * Maps a dig error code to the key the result document reports. Each enumerator has its own case,
 * so every listed code returns a distinct key. Codes 0 to 10 give the keys of the DNS response
 * codes; for example, 3 gives hv-dns.results.error.nx-domain.
 */
#include "dns/Dig/Errors.hpp"

namespace Network_tools {
namespace Dig {

std::string err_to_string(err_t code) {
    // With no default case, a compiler's switch warning can flag an enumerator that was added
    // without a key.
    switch (code) {
        case err_t::none: return "hv-dns.results.error.none";
        case err_t::form_err: return "hv-dns.results.error.form-err";
        case err_t::serv_fail: return "hv-dns.results.error.serv-fail";
        case err_t::nx_domain: return "hv-dns.results.error.nx-domain";
        case err_t::not_imp: return "hv-dns.results.error.not-imp";
        case err_t::refused: return "hv-dns.results.error.refused";
        case err_t::yx_domain: return "hv-dns.results.error.yx-domain";
        case err_t::yxrr_set: return "hv-dns.results.error.yxrr-set";
        case err_t::nxrr_set: return "hv-dns.results.error.nxrr-set";
        case err_t::not_auth: return "hv-dns.results.error.not-auth";
        case err_t::not_zone: return "hv-dns.results.error.not-zone";
        // Code 12 lies outside the response-code range 0 to 10.
        case err_t::timeout: return "hv-dns.results.error.timeout";
        case err_t::missing_query_type: return "hv-dns.results.error.missing-query-type";
        case err_t::duplicate_host: return "hv-dns.results.error.duplicate-host";
        case err_t::invalid_host: return "hv-dns.results.error.invalid-host";
        case err_t::internal_error: return "hv-dns.results.error.internal-error";
        case err_t::missing_argument_value: return "hv-dns.results.error.missing-argument-value";
        case err_t::unrecognized_argument: return "hv-dns.results.error.unrecognized-argument";
        case err_t::wrong_argument_value: return "hv-dns.results.error.wrong-argument-value";
        case err_t::out_of_bounds_argument: return "hv-dns.results.error.out-of-bounds-argument";
        case err_t::missing_native_tools: return "hv-dns.results.error.missing-native-tools";
        case err_t::missing_privileges: return "hv-dns.results.error.missing-privileges";
        case err_t::nameserver_resolution_failure: return "hv-dns.results.error.nameserver-resolution-failure";
        case err_t::malformed_json: return "hv-dns.results.error.malformed-json";
        case err_t::nameserver_unreachable: return "hv-dns.results.error.nameserver-unreachable";
        case err_t::dnssec_resolution_failure: return "hv-dns.results.error.dnssec-resolution-failure";
        case err_t::dnssec_answer_unsigned: return "hv-dns.results.error.dnssec-answer-unsigned";
        case err_t::dnssec_unknown: return "hv-dns.results.error.dnssec-unknown";
        // 1018 is the highest enumerator, so a value above it also reaches the unknown key.
        case err_t::no_answers_or_authorities: return "hv-dns.results.error.no-answers-or-authorities";
    }
    // Reached only by ints cast to err_t that match no enumerator, such as 11 or 13, which are
    // gaps in the numbering.
    return "hv-dns.results.error.unknown";
}

}  // namespace Dig
}  // namespace Network_tools
