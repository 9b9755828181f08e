// When two servers of a level gave the same answer, and how such an answer joins its group.
#include <set>
#include <unordered_set>
#include <utility>

#include "dns/Common.hpp"
#include "namewalk/results/Results.hpp"
#include "namewalk/results/Detail.hpp"

namespace Network_tools::Namewalk {

using namespace results_detail;

namespace {

using name_info_set = std::set<std::pair<std::string, std::string>>;

// The (owner name, data) pairs of one section's records. A metric without the section's keys
// gives the pair of two empty texts, so an answer holding only other sections' records differs
// from one holding no record at all.
name_info_set extract_name_info_from_group(const json::Value& document, const std::string& prefix) {
    const json::Value* entries = find(document, metrics);
    if (!entries) fail("No 'Metrics' key found in document.");
    if (!entries->IsArray()) fail("Metrics value is not an array.");
    const std::string name_key = prefix + ".name";
    const std::string info_key = prefix + ".info";
    const auto text = [](const json::Value& record, const std::string& key) {
        const json::Value* value = find_string(record, key.c_str());
        return value ? text_of(*value) : std::string();
    };
    name_info_set pairs;
    for (const auto& entry : entries->GetArray()) {
        if (const json::Value* record = find_object(entry, metric_data)) {
            pairs.emplace(text(*record, name_key), text(*record, info_key));
        }
    }
    return pairs;
}

}  // namespace

namespace results_detail {

bool names_a_server(const json::Value& record) {
    return find(record, dig_keys::server_name) || find(record, dig_keys::server_address);
}

bool is_similar_section(const json::Value& existing, const json::Value& added,
                        const std::string& section_prefix) {
    const name_info_set existing_pairs = extract_name_info_from_group(existing, section_prefix);
    return existing_pairs == extract_name_info_from_group(added, section_prefix);
}

}  // namespace results_detail

void Results::merge_groups(Stats& existing, const Stats& added) const {
    // A server of the group stays one server whatever the case another answer writes its name
    // in; the group keeps its own spelling.
    std::unordered_set<std::string> known;
    for (const ServerInfo& server : existing.name_servers) known.insert(DNS::lower_case(server.host_name));
    for (const ServerInfo& server : added.name_servers) {
        if (known.count(DNS::lower_case(server.host_name)) == 0) existing.name_servers.push_back(server);
    }

    json::Document& target = existing.reply_details;
    const json::Document& source = added.reply_details;
    if (!target.IsObject() || !source.IsObject()) {
        logger->write(level_t::error, tag_metrics, "Cannot merge groups - one of the reply_details is not a valid object");
        return;
    }
    json::Value* target_metrics = find(target, metrics);
    const json::Value* source_metrics = find(source, metrics);
    if (!target_metrics || !source_metrics) {
        logger->write(level_t::warning, tag_metrics, "Cannot merge server details - missing metrics.");
        return;
    }
    if (!target_metrics->IsArray() || !source_metrics->IsArray()) {
        logger->write(level_t::error, tag_metrics, "Cannot merge server details - invalid metrics array.");
        return;
    }
    // Only the per-server metrics travel: the record metrics are the same in both answers.
    for (const auto& entry : source_metrics->GetArray()) {
        const json::Value* record = find_object(entry, metric_data);
        if (!record || record->MemberCount() == 0 || !names_a_server(*record)) continue;
        json::Value element(rapidjson::kObjectType);
        element.AddMember(rapidjson::StringRef(metric_data), json::Value(*record, target.GetAllocator()),
                          target.GetAllocator());
        target_metrics->PushBack(element, target.GetAllocator());
    }
    logger->write(level_t::debug, tag_metrics, "Successfully merged server information into existing group.");
}

}  // namespace Network_tools::Namewalk
