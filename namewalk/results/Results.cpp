// The results model: host names, levels, groups and failures as the walk records them.
#include "namewalk/results/Results.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "namewalk/Errors.hpp"
#include "namewalk/results/Detail.hpp"

namespace Network_tools::Namewalk {

namespace results_detail {

// Throws and never returns. The guards written as "if (!x) fail(...)" and the end of
// get_mandatory_json_iterator depend on that, because the code after them dereferences the checked
// value or returns nothing.
void fail(const std::string& message) {
    throw Network_tools::exception(message, static_cast<int>(err_t::internal_error), "");
}

// Returns null both for a missing member and for a value that is not an object, so lookups can be
// chained on a member of any type without a type check first. When names repeat, FindMember
// returns the first match.
const json::Value* find(const json::Value& value, const char* name) {
    if (!value.IsObject()) return nullptr;
    const auto member = value.FindMember(name);
    return member == value.MemberEnd() ? nullptr : &member->value;
}

// Reuses the const lookup. Casting the result back is sound because the value passed in is itself
// non-const.
json::Value* find(json::Value& value, const char* name) {
    return const_cast<json::Value*>(find(static_cast<const json::Value&>(value), name));
}

// Returns null when the member is missing or holds a type other than an object.
const json::Value* find_object(const json::Value& value, const char* name) {
    const json::Value* member = find(value, name);
    return member && member->IsObject() ? member : nullptr;
}

json::Value* find_object(json::Value& value, const char* name) {
    json::Value* member = find(value, name);
    return member && member->IsObject() ? member : nullptr;
}

json::Value* find_array(json::Value& value, const char* name) {
    json::Value* member = find(value, name);
    return member && member->IsArray() ? member : nullptr;
}

const json::Value* find_string(const json::Value& value, const char* name) {
    const json::Value* member = find(value, name);
    return member && member->IsString() ? member : nullptr;
}

// The value must be a string. The explicit length keeps any NUL bytes inside the text.
std::string text_of(const json::Value& string_value) {
    return std::string(string_value.GetString(), string_value.GetStringLength());
}

// Deep-copies the run's step (0, 0) into a document with its own allocator. Later edits such as
// the server name, status or zeroed duration then change only the copy, and the copy can outlive
// the run.
json::Document copy_step(TestResult& run) {
    json::Document copy;
    copy.CopyFrom(*run.retrieve_data_level_pointer(0, 0, -1), copy.GetAllocator());
    return copy;
}

}  // namespace results_detail

using namespace results_detail;

namespace {

// The step's "OtherData", which every counted step must have.
json::Value& mandatory_other_data(json::Value& step) {
    // A counted step without an object "OtherData" throws instead of being skipped.
    json::Value* data = find_object(step, other_data);
    if (!data) fail(missing_other_data);
    return *data;
}

// Read from a cached record's "MetricData" to learn the zone its authority records name.
constexpr const char* authority_name = "hv-dns.results.authority.name";

// Keys of "OtherData" and "MetricData" that the model reads as texts.
constexpr const char* text_keys[] = {dig_keys::protocol,      dig_keys::question_class, dig_keys::question_name,
                                     dig_keys::question_type,   dig_keys::server_name,    dig_keys::server_address,
                                     dig_keys::status,          dig_keys::hostname_bind};

// Every member named by one of text_keys must hold a string, including each repeat of that name.
// Keys that are absent pass. For example, a dig_keys::status member holding the number 3 makes the
// object fail.
bool texts_where_expected(const json::Value& object) {
    for (const char* key : text_keys) {
        for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
            if (m->name == key && !m->value.IsString()) return false;
        }
    }
    return true;
}

// True when an object within `value` names a member twice. The walk never writes such a text,
// and copied into a document it would leave each reader to pick one of the two values. The
// parse that made `value` bounds its depth.
bool has_repeated_member(const json::Value& value) {
    // Arrays are searched element by element, so a repeat inside any nested object is found.
    if (value.IsArray()) {
        return std::any_of(value.Begin(), value.End(), [](const json::Value& v) { return has_repeated_member(v); });
    }
    if (!value.IsObject()) return false;
    // The views point into member names owned by value's document, and that document outlives this
    // call.
    std::unordered_set<std::string_view> names;
    for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) {
        // Stops at the first name already seen in the same object, or at the first repeat found
        // deeper down.
        if (!names.emplace(m->name.GetString(), m->name.GetStringLength()).second || has_repeated_member(m->value)) {
            return true;
        }
    }
    return false;
}

// A step read back from the answer cache, whose file any process may have written, is used only
// when it has the shape of a dig step wherever the model and the result document read it, and
// names no member twice.
bool usable_cached_step(const json::Value& step) {
    // Checked first because find and find_string see only the first of two repeated members, so
    // the later checks could pass a step whose other copy has the wrong type.
    if (has_repeated_member(step)) return false;
    const json::Value* data = find(step, other_data);
    // A step without "OtherData" passes here. The cached add_level calls fail for it before this
    // check is reached.
    if (data && !(data->IsObject() && texts_where_expected(*data))) return false;
    const json::Value* entries = find(step, metrics);
    // A step with no "Metrics" member is usable. A "Metrics" member that is not an array is not.
    if (!entries) return true;
    if (!entries->IsArray()) return false;
    for (const auto& entry : entries->GetArray()) {
        const json::Value* record = find_object(entry, metric_data);
        // Each entry must hold an object "MetricData" whose text keys are strings.
        if (!record || !texts_where_expected(*record)) return false;
        const json::Value* zone = find(*record, authority_name);
        // A zone of another type rejects the whole step instead of being skipped by the later
        // find_string.
        if (zone && !zone->IsString()) return false;
    }
    return true;
}

}  // namespace

// Returns the first member of that name. No return is needed after fail, because fail never
// returns.
json::Value::ConstMemberIterator get_mandatory_json_iterator(const json::Value& object,
                                                                  const std::string& name) {
    if (object.IsObject()) {
        const auto member = object.FindMember(rapidjson::StringRef(name.data(), name.size()));
        if (member != object.MemberEnd()) return member;
    }
    fail(missing_field + name);
}

// The constructor opens the target's resolution, so current() has an entry before the first level
// is added.
Results::Results(Logger& logger_) : logger(&logger_) { start_alias_traversal(); }

void Results::start_alias_traversal() {
    logger->write(level_t::debug, tag_results, "Starting a resolution of a new hostname");
    // The new entry becomes current(), so later levels, failures and the hostname.bind answer go
    // to this host name.
    hostname_resolutions.emplace_back();
}

void Results::set_hostname_bind_reply(TestResult& run) {
    framework_errors_as_internal([&] { current().hostname_bind_reply = copy_step(run); });
}

Results::HostnameResolution& Results::current() {
    // If the vector is empty, an entry is recreated so that callers always get a resolution to
    // write to.
    if (hostname_resolutions.empty()) hostname_resolutions.emplace_back();
    return hostname_resolutions.back();
}

void Results::add_lookup_time(const json::Value& step) {
    framework_errors_as_internal([&] {
        const json::Value* data = find_object(step, other_data);
        if (!data) fail(missing_other_data);
        const json::Value* duration = find(*data, dig_keys::duration);
        // A missing or non-integer duration leaves lookup_time_ms unchanged and is not an error.
        if (!duration || !duration->IsInt()) {
            logger->write(level_t::debug, tag_results, "No duration to add");
            return;
        }
        // Saturates rather than wrapping round on absurd durations.
        const long long sum = static_cast<long long>(lookup_time_ms) + duration->GetInt();
        lookup_time_ms = static_cast<std::int32_t>(std::clamp<long long>(
            sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    });
}

void Results::add_level(const std::string& zone, json::Document&& reply_details,
                        const std::vector<ServerInfo>& name_servers, std::int32_t level, bool cached) {
    framework_errors_as_internal([&] {
        // The zone and its servers must both be empty or both be set. For example, zone "com."
        // with no servers throws.
        if (name_servers.empty() != zone.empty()) {
            fail(std::string("Invalid Combination when adding a result Level.") +
                 " name_servers: " + (name_servers.empty() ? "empty" : "not empty") +
                 "; relative_authoritative_domain: " + (zone.empty() ? "empty" : "not empty"));
        }
        // A level counts when it lies below the top-level domain (level greater than 2), or when
        // the whole walk is a reverse lookup.
        const bool counted = is_counted(level);
        if (counted) {
            // A cached answer has its duration set to 0 and is not added to lookup_time_ms, so
            // time spent on an earlier run is not counted again. An uncached answer is added, and
            // that requires "OtherData".
            if (cached) {
                json::Value& data = mandatory_other_data(reply_details);
                if (json::Value* duration = find(data, dig_keys::duration)) duration->SetInt(0);
            } else {
                add_lookup_time(reply_details);
            }
        }

        HostnameResolution& entry = current();
        Stats group{zone, std::move(reply_details), name_servers};
        // Levels are appended in call order, and only the last one is compared. Calls at levels 3,
        // 4, 3 therefore give three Level entries.
        if (entry.levels.empty() || entry.levels.back().level != level) {
            Level created;
            created.groups.push_back(std::move(group));
            created.level = level;
            entry.levels.push_back(std::move(created));
            // reported_level_count counts only the counted levels created here and in add_failure.
            if (counted) ++reported_level_count;
            return;
        }

        Level& last = entry.levels.back();
        // The answer joins the first similar group. A group is similar when the (name, data) sets
        // of both its answer and its authority sections are equal.
        for (Stats& existing : last.groups) {
            if (!existing.reply_details.IsObject())
                fail("existing_group_metrics is not a valid object in is_similar_group");
            if (!group.reply_details.IsObject()) fail("new_group_metrics is not a valid object in is_similar_group");
            // Both sections must match. The same answer records with different authority records
            // make a separate group.
            if (is_similar_section(existing.reply_details, group.reply_details, dig_keys::answer) &&
                is_similar_section(existing.reply_details, group.reply_details, dig_keys::authority)) {
                logger->write(level_t::debug, tag_metrics, "Merging similar groups at level " + std::to_string(level));
                // Only the servers the group lacks and the per-server metrics are kept. The rest
                // of the new answer's document is discarded with `group`.
                merge_groups(existing, group);
                return;
            }
        }
        // When no group is similar, the answer becomes a new group of the same level.
        last.groups.push_back(std::move(group));
    });
}

void Results::add_level(const std::string& zone, const ServerInfo& queried_server, TestResult& step,
                        const std::vector<ServerInfo>& name_servers, std::int32_t level, bool cached) {
    framework_errors_as_internal([&] {
        json::Document copy = copy_step(step);
        // The root zone, an empty zone and an unnamed server leave the copy as dig wrote it.
        if (zone != "." && !zone.empty() && !queried_server.host_name.empty()) {
            logger->write(level_t::debug, tag_results, "Adding resolution details");
            if (json::Value* data = find_object(copy, other_data)) {
                // The name and resolution time are written only when the step already has a
                // server-name member in "OtherData".
                if (json::Value* name = find(*data, dig_keys::server_name)) {
                    name->SetString(queried_server.host_name.c_str(),
                                    static_cast<rapidjson::SizeType>(queried_server.host_name.size()),
                                    copy.GetAllocator());
                    // A resolution time of -1 marks one that was not measured, so no member is
                    // added.
                    if (queried_server.resolution_time_ms != -1) {
                        data->AddMember(rapidjson::StringRef(dig_keys::server_duration),
                                        json::Value(queried_server.resolution_time_ms), copy.GetAllocator());
                    }
                }
            }
        }
        // Forwards to the rvalue overload, so the same counting, cached-duration and merging rules
        // apply.
        add_level(zone, std::move(copy), name_servers, level, cached);
    });
}

bool Results::add_level(const std::string& cached_step, const std::vector<ServerInfo>& name_servers,
                        std::int32_t level, bool cached, std::string& zone) {
    return framework_errors_as_internal([&] {
        // An uncounted level parses no text. It records a null document under the caller's zone,
        // leaves zone unchanged and always succeeds.
        if (!is_counted(level)) {
            add_level(zone, json::Document(), name_servers, level, cached);
            return true;
        }
        json::Document step;
        // If parse_bounded reports failure, the method returns false before anything is recorded.
        if (!json::parse_bounded(step, cached_step)) return false;
        if (!step.IsObject()) {
            logger->write(level_t::warning, tag_warning, "Cached step is not a JSON object");
            return false;
        }
        // A missing "OtherData" calls fail instead of returning false.
        json::Value& data = [&]() -> json::Value& {
            json::Value* found = find(step, other_data);
            if (!found) fail(missing_other_data);
            return *found;
        }();
        // The shape check runs before any write, so returning false leaves both the model and zone
        // untouched.
        if (!usable_cached_step(step)) {
            logger->write(level_t::warning, tag_warning, "Cached step holds values of unexpected types");
            return false;
        }
        // The cached step's duration is zeroed even if the caller passes cached as false.
        if (json::Value* duration = find(data, dig_keys::duration)) duration->SetInt(0);

        // usable_cached_step has already ensured that "Metrics" is an array. The first record with
        // a string zone sets zone; if none has one, the caller's zone is kept.
        if (const json::Value* entries = find(step, metrics)) {
            for (const auto& entry : entries->GetArray()) {
                const json::Value* record = find_object(entry, metric_data);
                if (const json::Value* name = record ? find_string(*record, authority_name) : nullptr) {
                    zone = text_of(*name);
                    break;
                }
            }
        }
        add_level(zone, std::move(step), name_servers, level, cached);
        return true;
    });
}

void Results::add_failure(TestResult& step, const std::string& server_name, std::int32_t level) {
    framework_errors_as_internal([&] {
        // A failure at an uncounted level is ignored entirely, including its duration.
        if (!is_counted(level)) return;
        HostnameResolution& entry = current();
        // A level is opened by the same rule as in add_level. A level holding only failures is
        // still counted in reported_level_count.
        if (entry.levels.empty() || entry.levels.back().level != level) {
            Level created;
            created.level = level;
            entry.levels.push_back(std::move(created));
            ++reported_level_count;
        }
        json::Document copy = copy_step(step);
        // The duration is added before the checks below, so it counts even when the failure is not
        // recorded afterwards.
        add_lookup_time(copy);
        json::Value& data = mandatory_other_data(copy);
        // An empty server_name keeps the name dig wrote.
        if (!server_name.empty()) {
            if (json::Value* name = find(data, dig_keys::server_name)) {
                name->SetString(server_name.c_str(), static_cast<rapidjson::SizeType>(server_name.size()),
                                copy.GetAllocator());
            } else {
                logger->write(level_t::warning, tag_warning, "hostname entry when collecting a failure");
            }
        }
        const std::string error = step.retrieve_error(dig_keys::error_code, 0, -1);
        // Without an error code nothing is stored. The level may already have been opened and its
        // time added.
        if (error.empty()) {
            logger->write(level_t::warning, tag_warning, "Added failure with no error");
            return;
        }
        // The failure's status is the error that failed the query, written once: the status dig
        // gave the reply itself (often "none", the reply being well formed) takes it, so that
        // readers that keep the first of two members and readers that keep the last agree.
        json::Value status(error.c_str(), static_cast<rapidjson::SizeType>(error.size()), copy.GetAllocator());
        if (json::Value* existing = find(data, dig_keys::status)) {
            *existing = std::move(status);
        } else {
            data.AddMember(rapidjson::StringRef(dig_keys::status), status, copy.GetAllocator());
        }
        // The last level is this failure's level, because it was matched or created above.
        entry.levels.back().failures.push_back(ServerFailure{std::move(copy)});
    });
}

// The answer is always appended as a new level 3 with no zone and no servers. It is never merged
// and never raises reported_level_count, and its duration is added whether or not levels are
// counted.
void Results::add_ptr(TestResult& step) {
    framework_errors_as_internal([&] {
        json::Document copy = copy_step(step);
        add_lookup_time(copy);
        Level created;
        created.groups.push_back(Stats{"", std::move(copy), {}});
        created.level = 3;
        current().levels.push_back(std::move(created));
    });
}

}  // namespace Network_tools::Namewalk
