// The traversal test's additions to the model: each queried server's details as a metric of its
// own, so that a group of merged answers still tells which servers gave it and how they fared,
// and the ping results of those servers.
#include <string>

#include "namewalk/results/Results.hpp"
#include "namewalk/results/Detail.hpp"
#include "ping/Errors.hpp"
#include "ping/Texts.hpp"

namespace Network_tools::Namewalk {

using namespace results_detail;

namespace {

// The type a detail must have to be moved into the metric. A value of any other type stays in
// "OtherData".
enum class kind_t { text, number };

struct Server_detail {
    const char* key;
    kind_t kind;
    bool moved;  // false: copied, it stays in the step's "OtherData"
};

// Details are written to the metric in table order. The duration is only copied, so "OtherData"
// still holds it when add_level adds it to lookup_time_ms.
constexpr Server_detail server_details[] = {
    {dig_keys::server_name, kind_t::text, true},    {dig_keys::server_address, kind_t::text, true},
    {dig_keys::server_port, kind_t::number, true},  {dig_keys::received_bytes, kind_t::number, true},
    {dig_keys::duration, kind_t::number, false},    {dig_keys::id, kind_t::number, true},
    {dig_keys::status, kind_t::text, true},         {dig_keys::flags, kind_t::text, true},
};

const char* const cannot_move = "Cannot move server details to metrics. ";

void move_server_detail_to_metrics(TestResult& step, bool cached) {
    json::Value* object = step.retrieve_data_level_pointer(0, 0, -1);
    if (!object->IsObject()) fail(std::string(cannot_move) + "Provided step_result is not a valid JSON object");
    if (!find_array(*object, metrics))
        fail(std::string(cannot_move) + "No 'Metrics' key found in step_result or it's not an array.");
    if (!find_object(*object, other_data))
        fail(std::string(cannot_move) + "No 'OtherData' key found in step_result or it's not an object.");

    // The count taken before the push is the index of the metric pushed next, so server_metric
    // addresses the new empty object.
    const int server_metric = static_cast<int>(step.get_metrics_count(0, 0));
    json::Value empty(rapidjson::kObjectType);
    // Every detail below is written into this new metric. The answer's existing record metrics are
    // left as they are.
    step.push_back_metric_data(empty, 0, 0);

    for (const Server_detail& detail : server_details) {
        // Looked up afresh: each write may move the document's values.
        json::Value* value = find(*find_object(*step.retrieve_data_level_pointer(0, 0, -1), other_data), detail.key);
        if (!value) continue;
        // Only the duration is not moved. For a cached answer it becomes 0 in "OtherData" and in
        // the metric alike, so a cached answer adds no time.
        const bool zeroed = cached && !detail.moved;
        if (zeroed) value->SetInt(0);
        if (detail.kind == kind_t::text && value->IsString()) {
            step.add_metric_data(detail.key, text_of(*value), 0, 0, server_metric);
        } else if (detail.kind == kind_t::number && value->IsInt()) {
            step.add_metric_data(detail.key, value->GetInt(), 0, 0, server_metric);
        } else {
            continue;  // not what the dig wrapper writes: left where it is
        }
        // A moved detail is removed from "OtherData" only after it has been written to the metric.
        // A detail of an unexpected type keeps its place.
        if (detail.moved) step.remove_other_data(detail.key, 0, 0);
    }
}

}  // namespace

void Results::add_traversal_level(const ParsedResponse& response, const ServerInfo& queried_server, TestResult& step,
                                  std::int32_t level, bool cached) {
    framework_errors_as_internal([&] {
        // The details are moved first, so the copy that add_level takes already holds the server
        // metric. The moved details are no longer in "OtherData".
        move_server_detail_to_metrics(step, cached);
        add_level(response.zone, queried_server, step, response.name_servers, level, cached);
    });
}

void Results::add_ping_results(json::Value::MemberIterator destination, json::Document::AllocatorType& allocator,
                               TestResult& ping_result) {
    framework_errors_as_internal([&] {
        const json::Value* step = ping_result.retrieve_data_level_pointer(0, 0, -1);
        if (!step->IsObject()) fail("Ping diagnostic result is not a valid JSON object.");
        // A step without "Metrics" or "OtherData" throws "Missing mandatory field" with the key.
        const json::Value& probes = get_mandatory_json_iterator(*step, metrics)->value;
        const json::Value& data = get_mandatory_json_iterator(*step, other_data)->value;
        if (!probes.IsArray()) fail(std::string(missing_field) + metrics);

        const std::string rtt_key(Ping::texts::key_rtt);
        std::string round_trip_times;
        for (const auto& probe : probes.GetArray()) {
            // Every probe must carry "MetricData". A probe without a string round-trip time is
            // skipped.
            const json::Value& record = get_mandatory_json_iterator(probe, metric_data)->value;
            if (const json::Value* rtt = find_string(record, rtt_key.c_str())) {
                // Each time is followed by a comma. For example, "12.1" and "13.4" build
                // "12.1,13.4,".
                round_trip_times += text_of(*rtt) + ",";
            }
        }
        const json::Value* error = find_string(data, std::string(Ping::texts::key_error_code).c_str());
        const json::Value* duration = find(data, std::string(Ping::texts::key_duration).c_str());

        json::Value& target = destination->value;
        if (!target.IsObject()) fail("Ping diagnostic destination is not a valid JSON object.");
        const auto add = [&](const char* key, json::Value value) {
            // The key text is copied with the destination's allocator instead of being referenced.
            target.AddMember(json::Value(key, allocator), value, allocator);
        };
        if (!round_trip_times.empty()) {
            // Drops the trailing comma, so "12.1,13.4," becomes "12.1,13.4".
            round_trip_times.pop_back();
            add(key_ping_round_trip_times, json::Value(round_trip_times.c_str(),
                                                            static_cast<rapidjson::SizeType>(round_trip_times.size()),
                                                            allocator));
        }
        // An error code is recorded only when it differs from the text of Ping::err_t::none.
        if (error && text_of(*error) != Ping::err_to_string(Ping::err_t::none)) {
            add(key_ping_error_code, json::Value(*error, allocator));
        }
        // The duration is stored as a double, whatever numeric type the ping wrote.
        if (duration && duration->IsNumber()) add(key_ping_duration, json::Value(duration->GetDouble()));
    });
}

// The method is not wrapped in framework_errors_as_internal, so the exception from fail reaches
// the caller directly. The key becomes the metric's ping error code.
void Results::add_ping_error(json::Value::MemberIterator destination,
                             json::Document::AllocatorType& allocator, const std::string& key) {
    json::Value& target = destination->value;
    if (!target.IsObject()) fail("Ping diagnostic destination is not a valid JSON object.");
    target.AddMember(json::Value(key_ping_error_code, allocator),
                     json::Value(key.c_str(), static_cast<rapidjson::SizeType>(key.size()), allocator), allocator);
}

}  // namespace Network_tools::Namewalk
