#pragma once
// Shared by the results model's sources: its keys, log tags, error helpers and the small JSON
// look-ups that never trip a library check (which the walk's reply parsing uses too).
#include <string>

#include "dns/Dig/Keys.hpp"
#include "wrapper/Exception.hpp"
#include "wrapper/Json.hpp"
#include "wrapper/TestResult.hpp"

namespace Network_tools::Namewalk::results_detail {

namespace dig_keys = Network_tools::Dig::keys;

// Keys of the steps and the result that only the model writes.
inline constexpr const char* key_level_id = "hv-dns.results.level-id.number";
inline constexpr const char* key_recursion_level = "hv-dns.results.recursion-level.number";
inline constexpr const char* key_group_id = "hv-dns.results.group-id.number";
inline constexpr const char* key_outage = "hv-dns.results.is-network-outage-detected";
inline constexpr const char* key_ping_round_trip_times = "hv-dns.results.server.ping.round-trip-times";
inline constexpr const char* key_ping_error_code = "hv-dns.results.server.ping.error-code";
inline constexpr const char* key_ping_duration = "hv-dns.results.server.ping.duration.ms";

// Names of the step's shape.
inline constexpr const char* metrics = "Metrics";
inline constexpr const char* metric_data = "MetricData";
inline constexpr const char* other_data = "OtherData";

// Log tags.
inline constexpr const char* tag_results = "DNS RESULTS";
inline constexpr const char* tag_metrics = "DNS METRICS";
inline constexpr const char* tag_warning = "NWK RESULTS WARNING";

inline constexpr const char* missing_other_data = "Missing mandatory other_data ";
inline constexpr const char* missing_field = "Missing mandatory field ";

// The model's own failures: the internal-error code, no document.
[[noreturn]] void fail(const std::string& message);

// The framework's own failures (document operations, library checks) carry code 0, which only
// help and version texts may have; leaving the model they become internal errors, so that the
// run records "internal-error" next to their details rather than the key of "no error".
template <typename Body>
auto framework_errors_as_internal(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const Network_tools::exception& e) {
        if (e.error_code() != 0) throw;
        fail(e.what());
    }
}

// The member `name` of value, or null when value is no object or has no such member.
const json::Value* find(const json::Value& value, const char* name);
json::Value* find(json::Value& value, const char* name);
// The same when the member is an object / array / string; null otherwise.
const json::Value* find_object(const json::Value& value, const char* name);
json::Value* find_object(json::Value& value, const char* name);
json::Value* find_array(json::Value& value, const char* name);
const json::Value* find_string(const json::Value& value, const char* name);
std::string text_of(const json::Value& string_value);

// A deep copy of the step (0, 0) of a run's document, with its own allocator.
json::Document copy_step(TestResult& run);

// Whether a metric's "MetricData" describes a queried server (rather than a record).
bool names_a_server(const json::Value& record);

// Whether the answers hold the same set of (owner name, data) pairs in one section.
bool is_similar_section(const json::Value& existing, const json::Value& added,
                        const std::string& section_prefix);

}  // namespace Network_tools::Namewalk::results_detail
