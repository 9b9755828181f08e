/*
 * Turns error codes into prefixed text keys and turns those keys back into codes. word_of gives
 * each code a hyphenated word, and err_to_string puts a fixed prefix in front of it. A table built
 * once maps the prefixed keys reported by a dig run back to codes. Keys the table lacks come back
 * as unknown, and so do code values outside the enumeration.
 */
#include "namewalk/Errors.hpp"

namespace Network_tools::Namewalk {

namespace {

// Every row of the table below uses the same word for its code as this switch does. So the key
// made here for any code in that table is found again by direct_error_to_namewalk_error.
const char* word_of(err_t code) {
    switch (code) {
        case err_t::no_local_resolver_available: return "no-local-resolver-available";
        case err_t::root_server_or_tld_query_error: return "root-server-or-tld-query-error";
        case err_t::none: return "none";
        case err_t::form_err: return "form-err";
        case err_t::serv_fail: return "serv-fail";
        case err_t::nx_domain: return "nx-domain";
        case err_t::not_imp: return "not-imp";
        case err_t::refused: return "refused";
        case err_t::yx_domain: return "yx-domain";
        case err_t::yxrr_set: return "yxrr-set";
        case err_t::nxrr_set: return "nxrr-set";
        case err_t::not_auth: return "not-auth";
        case err_t::not_zone: return "not-zone";
        case err_t::unknown: return "unknown";
        case err_t::timeout: return "timeout";
        case err_t::missing_host: return "missing-host";
        case err_t::missing_query_type: return "missing-query-type";
        case err_t::duplicate_host: return "duplicate-host";
        case err_t::invalid_host: return "invalid-host";
        case err_t::internal_error: return "internal-error";
        case err_t::missing_argument_value: return "missing-argument-value";
        case err_t::unrecognized_argument: return "unrecognized-argument";
        case err_t::wrong_argument_value: return "wrong-argument-value";
        case err_t::out_of_bounds_argument: return "out-of-bounds-argument";
        case err_t::missing_native_tools: return "missing-native-tools";
        case err_t::missing_privileges: return "missing-privileges";
        case err_t::nameserver_resolution_failure: return "nameserver-resolution-failure";
        case err_t::malformed_json: return "malformed-json";
        case err_t::nameserver_unreachable: return "nameserver-unreachable";
        case err_t::too_many_cname_traversal: return "too-many-cname-traversal";
        case err_t::too_many_levels: return "too-many-levels";
        case err_t::nameserver_resolution_timeout: return "nameserver-resolution-timeout";
        case err_t::no_answers_or_authorities: return "no-answers-or-authorities";
        case err_t::no_valid_answers: return "no-valid-answers";
    }
    // Reached only by a value that has no enumerator, such as a number passed through
    // recorded_error, which then prints as unknown.
    return "unknown";
}

// Shared by err_to_string and the table keys, so a change here changes both sides at once.
const std::string key_prefix = "hv-dns.results.error.";

}  // namespace

// For example, err_t::nx_domain gives "hv-dns.results.error.nx-domain".
std::string err_to_string(err_t code) { return key_prefix + word_of(code); }

const std::map<std::string, err_t>& direct_to_namewalk_errors() {
    // The DNSSEC failures of a dig run cannot happen in a walk (it never asks for DNSSEC);
    // should one appear it is the wrapper's own fault.
    static const std::map<std::string, err_t> table = [] {
        // These rows are read only by the lambda. The function-local static runs it once, on the
        // first call, even when several threads call at the same time.
        const std::pair<const char*, err_t> rows[] = {
            {"dnssec-answer-unsigned", err_t::internal_error},
            {"dnssec-resolution-failure", err_t::internal_error},
            {"dnssec-unknown", err_t::internal_error},
            {"duplicate-host", err_t::duplicate_host},
            {"form-err", err_t::form_err},
            {"internal-error", err_t::internal_error},
            {"invalid-host", err_t::invalid_host},
            {"malformed-json", err_t::malformed_json},
            {"missing-argument-value", err_t::missing_argument_value},
            {"missing-native-tools", err_t::missing_native_tools},
            {"missing-privileges", err_t::missing_privileges},
            {"missing-query-type", err_t::missing_query_type},
            {"nameserver-resolution-failure", err_t::nameserver_resolution_failure},
            {"nameserver-unreachable", err_t::nameserver_unreachable},
            {"no-answers-or-authorities", err_t::no_answers_or_authorities},
            {"not-auth", err_t::not_auth},
            {"not-imp", err_t::not_imp},
            {"not-zone", err_t::not_zone},
            {"nx-domain", err_t::nx_domain},
            {"nxrr-set", err_t::nxrr_set},
            {"out-of-bounds-argument", err_t::out_of_bounds_argument},
            {"refused", err_t::refused},
            {"serv-fail", err_t::serv_fail},
            {"timeout", err_t::timeout},
            {"unknown", err_t::unknown},
            {"unrecognized-argument", err_t::unrecognized_argument},
            {"wrong-argument-value", err_t::wrong_argument_value},
            {"yx-domain", err_t::yx_domain},
            {"yxrr-set", err_t::yxrr_set},
            {"none", err_t::none},
        };
        // Each word gets the same prefix as err_to_string, so a lookup needs the whole key.
        // "hv-dns.results.error.refused" finds refused, but a bare "refused" is not found.
        std::map<std::string, err_t> built;
        for (const auto& [word, code] : rows) {
            built.emplace(key_prefix + word, code);
        }
        return built;
    }();
    return table;
}

// Zero becomes internal_error. Any other number is cast straight to the enumerator with that
// value, without a range check.
err_t recorded_error(int code) { return code == 0 ? err_t::internal_error : static_cast<err_t>(code); }

err_t direct_error_to_namewalk_error(const std::string& key) {
    const auto& table = direct_to_namewalk_errors();
    const auto row = table.find(key);
    // A key missing from the table, including an unprefixed word, yields unknown instead of
    // failing.
    return row == table.end() ? err_t::unknown : row->second;
}

}  // namespace Network_tools::Namewalk
