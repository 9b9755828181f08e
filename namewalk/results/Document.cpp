// The end of the run: the model becomes the steps of the result document. Every counted level
// gives a step for its failed queries (when it has any) and a step per answer group; the
// test-wide values go into the result's "OtherData".
#include <string>

#include "namewalk/Errors.hpp"
#include "namewalk/Parameters.hpp"
#include "namewalk/results/Results.hpp"
#include "namewalk/results/Detail.hpp"

namespace Network_tools::Namewalk {

using namespace results_detail;

namespace {

// The request echoed in each step, in the order the step shows it.
constexpr const char* request_keys[] = {dig_keys::protocol, dig_keys::question_class, dig_keys::question_name,
                                        dig_keys::question_type};

constexpr const char* hostname_bind_name = "hostname.bind.";
constexpr const char* answer_name = "hv-dns.results.answer.name";
constexpr const char* answer_info = "hv-dns.results.answer.info";

// Takes the member `name` out of a group's or failure's document: the document keeps a null in
// its place, and the value now belongs to the result document's memory. Absent: an empty object
// (or array), so that the step still gets its numbers.
json::Value take(json::Document& from, const char* name, rapidjson::Type absent, TestResult& into) {
    json::Value* member = find(from, name);
    if (!member) return json::Value(absent);
    json::Value taken(*member, into.get_allocator());
    member->SetNull();
    return taken;
}

bool is_error(const std::string& key) { return direct_error_to_namewalk_error(key) != err_t::none; }

std::string status_of(const json::Value& data) {
    const json::Value* status = find_string(data, dig_keys::status);
    return status ? text_of(*status) : std::string();
}

struct Step_numbers {
    int level_id;
    int recursion_level;
    int group_id;
};

void add_numbers(TestResult& result, int step, const Step_numbers& numbers) {
    result.add_other_data(key_level_id, numbers.level_id, 0, step);
    result.add_other_data(key_recursion_level, numbers.recursion_level, 0, step);
    result.add_other_data(key_group_id, numbers.group_id, 0, step);
}

// The request keys of a step's leftover "OtherData" become the step's own.
void add_request(TestResult& result, int step, const json::Value& data) {
    for (const char* key : request_keys) {
        if (const json::Value* value = find_string(data, key)) result.add_other_data(key, text_of(*value), 0, step);
    }
}

void remove_request(json::Value& data) {
    for (const char* key : request_keys) {
        if (data.IsObject()) data.RemoveMember(key);
    }
}

// The hostname.bind answer of a host name's last server joins the last metric written.
void add_hostname_bind(const json::Value& reply, TestResult& result, int last_step) {
    const json::Value& data = get_mandatory_json_iterator(reply, other_data)->value;
    if (find(data, dig_keys::error_code)) return;
    const json::Value& records = get_mandatory_json_iterator(reply, metrics)->value;
    if (!records.IsArray()) fail(std::string(missing_field) + metrics);
    for (const auto& entry : records.GetArray()) {
        const json::Value& record = get_mandatory_json_iterator(entry, metric_data)->value;
        const json::Value* name = find_string(record, answer_name);
        if (!name || text_of(*name) != hostname_bind_name) continue;
        const json::Value* info = find_string(record, answer_info);
        if (!info) fail(std::string(missing_field) + answer_info);
        // Before the first step, the level above is the result, which has no metrics.
        const json::Value* target = find_array(*result.retrieve_data_level_pointer(0, last_step, -1), metrics);
        if (!target) fail(std::string(missing_field) + metrics);
        if (target->Empty()) fail("Invalid empty MetricsArray");
        result.append_string_to_metric_data(dig_keys::hostname_bind, text_of(*info), 0, last_step,
                                            static_cast<int>(target->Size()) - 1);
        return;
    }
}

}  // namespace

void Results::fill_test_results(TestResult& result, const Parameters& parameters) {
    framework_errors_as_internal([&] {
        const bool traversal = parameters.test_type != 0;
        int step = 0;  // the document's first step is already there
        int level_id = 1;
        std::string error;  // of the final level

        for (std::size_t h = 0; h < hostname_resolutions.size(); ++h) {
            HostnameResolution& resolution = hostname_resolutions[h];
            const int recursion_level = static_cast<int>(h);
            for (std::size_t l = 0; l < resolution.levels.size(); ++l) {
                Level& level = resolution.levels[l];
                if (!is_counted(level.level)) continue;
                bool final_level = h + 1 == hostname_resolutions.size() && l + 1 == resolution.levels.size();
                int group_id = 1;

                if (!level.failures.empty()) {
                    for (std::size_t f = 0; f < level.failures.size(); ++f) {
                        json::Value data =
                            take(level.failures[f].reply_details, other_data, rapidjson::kObjectType, result);
                        if (f == 0) {
                            add_request(result, step, data);
                            add_numbers(result, step, {level_id, recursion_level, group_id});
                            ++group_id;
                        }
                        if (final_level) {
                            const std::string status = status_of(data);
                            if (!status.empty() && is_error(status)) error = status;
                            // In the traversal test the first failed server of the level decides.
                            if (traversal && !error.empty()) final_level = false;
                        }
                        remove_request(data);
                        result.push_back_metric_data(data, 0, step);
                    }
                    ++step;
                }

                for (std::size_t g = 0; g < level.groups.size(); ++g) {
                    Stats& group = level.groups[g];
                    json::Value data = take(group.reply_details, other_data, rapidjson::kObjectType, result);
                    add_request(result, step, data);
                    remove_request(data);
                    add_numbers(result, step, {level_id, recursion_level, group_id + static_cast<int>(g)});

                    json::Value records = take(group.reply_details, metrics, rapidjson::kArrayType, result);
                    json::Value* step_metrics = find_array(*result.retrieve_data_level_pointer(0, step, -1), metrics);
                    if (step_metrics && records.IsArray()) *step_metrics = records;
                    // The Namewalk test shows the answering server's values as the last metric;
                    // the traversal test already has them as server metrics.
                    if (!traversal) result.push_back_metric_data(data, 0, step);

                    if (final_level && step_metrics) {
                        for (const auto& entry : step_metrics->GetArray()) {
                            const json::Value* record = find_object(entry, metric_data);
                            if (!record || !names_a_server(*record)) continue;
                            const std::string status = status_of(*record);
                            if (!traversal) {
                                error = status;  // the last server of the answer decides
                            } else if (!status.empty() && is_error(status)) {
                                error = status;  // the group's first failed server decides
                                break;
                            }
                        }
                    }
                    ++step;
                }
                ++level_id;
            }
            if (!resolution.hostname_bind_reply.IsNull()) {
                add_hostname_bind(resolution.hostname_bind_reply, result, step - 1);
            }
        }

        result.add_other_data(dig_keys::duration, static_cast<int>(lookup_time_ms), 0, -1);
        if (parameters.test_type == 1) result.add_other_data(key_outage, network_outage_detected, 0, -1);
        // An error the engine recorded itself stays.
        if (result.retrieve_error(dig_keys::error_code, 0, -1).empty() && !error.empty() && is_error(error)) {
            result.add_other_data(dig_keys::error_code, error, 0, -1);
        }
    });
}

}  // namespace Network_tools::Namewalk
