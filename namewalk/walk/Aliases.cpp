// Alias traversal: when a level answers with an alias (a CNAME, or an SVCB/HTTPS record in alias
// form), decides whether the answer already ends at a record of the asked type or where the walk
// of the alias target starts: at the servers of the closest zone already resolved, or at the root.
#include "namewalk/walk/Wrapper.hpp"

#include "dns/Common.hpp"
#include "namewalk/walk/ParsingDetail.hpp"
#include "wrapper/Shell.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace Network_tools::Namewalk {

namespace {

const std::string answer_prefix = "hv-dns.results.answer";
const std::string answer_type = answer_prefix + "." + "type";
const std::string answer_name = answer_prefix + "." + "name";
const std::string answer_info = answer_prefix + "." + "info";

std::string text_of(const json::Value& value) {
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : std::string();
}

std::string mandatory_text(const json::Value& object, const std::string& key) {
    return text_of(get_mandatory_json_iterator(object, key)->value);
}

// Owner name -> alias target, both lower case; the first record of an owner counts.
using alias_map = std::map<std::string, std::string>;

}  // namespace

bool Wrapper::need_alias_resolution(std::string& target, std::vector<std::string>& labels,
                                    std::vector<ServerInfo>& name_servers) {
    const Parameters& p = parameters;
    const std::string tag = p.log_tag_prefix + " ALIAS";
    if (p.query_type == "cname") {
        logger->write(level_t::debug, tag, "Original query was for CNAME so no need to resolve them");
        return false;
    }
    if (p.test_type == Parameters::traversal_test) {
        logger->write(level_t::debug, p.log_tag_prefix, "Test type is DNS Traversal so no need to resolve aliases.");
        return false;
    }
    logger->write(level_t::info, tag, "Check alias record that could need further resolution");

    // The answer of the query just recorded: the first group of the last level of the last name.
    if (results.hostname_resolutions.empty() || results.hostname_resolutions.back().levels.empty() ||
        results.hostname_resolutions.back().levels.back().groups.empty()) {
        logger->write(level_t::warning, tag, "No recorded answer to look for aliases in");
        return false;
    }
    const json::Value& answer = results.hostname_resolutions.back().levels.back().groups.front().reply_details;
    const json::Value& metrics = get_mandatory_json_iterator(answer, "Metrics")->value;
    logger->write(level_t::debug, tag, "Collection answers entries into target records and alias records");

    alias_map aliases;
    std::set<std::string> target_records;
    if (metrics.IsArray()) {
        for (const auto& element : metrics.GetArray()) {
            if (!element.IsObject()) continue;
            const auto data = element.FindMember("MetricData");
            if (data == element.MemberEnd() || !data->value.IsObject()) continue;
            const auto type_member = data->value.FindMember(answer_type.c_str());
            if (type_member == data->value.MemberEnd()) continue;
            const std::string type = DNS::lower_case(text_of(type_member->value));
            const std::string name = DNS::lower_case(mandatory_text(data->value, answer_name));
            if (type != "cname" && type != p.query_type) continue;
            // Only a record that may be an alias needs its data.
            const std::string info = (type == "cname" || type == "svcb" || type == "https")
                                         ? mandatory_text(data->value, answer_info)
                                         : std::string();
            if (const std::optional<std::string> alias = alias_target(type, info, p.query_type)) {
                if (type != "cname") {
                    logger->write(level_t::debug, tag, "SVCB compatible alias record found: " + info);
                }
                aliases.emplace(name, DNS::lower_case(*alias));
            } else {
                target_records.insert(name);
            }
        }
    }
    logger->write(level_t::debug, tag, "Resolving target record aliases");

    // Only the chain that starts at the name asked leads anywhere: other aliases in the answer
    // (which any server on the path may add) must not send the walk elsewhere.
    const std::string asked = DNS::lower_case(target);
    auto start = aliases.find(asked);
    if (start == aliases.end()) {
        logger->write(level_t::warning, "NWK ALIAS WARNING", "No alias of " + asked + " found in the answer");
        return false;
    }
    std::set<std::string> visited{start->first};
    auto previous = start;
    auto current = aliases.find(start->second);
    auto end = start;
    while (current != aliases.end()) {
        if (visited.count(current->first) != 0) {
            logger->write(level_t::warning, "NWK ALIAS WARNING",
                          "Alias loop detected, terminating with the last alias resolved");
            end = previous;
            break;
        }
        visited.insert(current->first);
        const auto next = aliases.find(current->second);
        if (next == aliases.end()) {
            end = current;
            break;
        }
        previous = current;
        current = next;
    }
    const std::string alias = end->second;
    if (target_records.count(alias) != 0) {
        logger->write(level_t::info, tag, "Alias " + alias + " resolve to " + alias + " no further resolution is needed");
        return false;
    }
    logger->write(level_t::info, tag, "Alias " + alias + " need further resolution");
    // The target reaches the tool's command line: a name that is no host name ends the walk
    // here as a failed level, before a new resolution is opened for it.
    if (!is_host_name(alias)) {
        throw_exception(err_t::invalid_host, "Invalid host name: " + alias);
    }

    results.start_alias_traversal();
    logger->write(level_t::debug, tag, "Check if the alias resolution is even partially already been done");
    std::string zone = alias;
    name_servers = results.get_closest_level(zone);
    if (name_servers.empty()) {
        logger->write(level_t::debug, tag, "Restart from root");
        target = ".";
        labels = split(alias, '.');
        current_level = 0;
        return true;
    }
    logger->write(level_t::debug, tag, "Alias " + alias + " already resolved up to: " + zone);
    const int level = zone.size() > 1 ? 1 + static_cast<int>(std::count(zone.begin(), zone.end(), '.')) : 1;
    if (level != 1) {
        target = alias;
        logger->write(level_t::debug, tag, "Alias resolution start from level greater than TLD " + std::to_string(level));
        labels.clear();
        current_level = level;
        return true;
    }
    // A zone written without its dot: the walk goes on below it as after the top-level domain.
    logger->write(level_t::debug, tag, "Alias resolution start than TLD or lower " + std::to_string(1));
    const std::size_t kept = alias.size() > zone.size() ? alias.size() - zone.size() - 1 : 0;
    labels = split(alias.substr(0, kept), '.');
    if (labels.empty()) {
        target = zone;
    } else {
        target = labels.back() + "." + zone;
        labels.pop_back();
    }
    current_level = 2;
    return true;
}

}  // namespace Network_tools::Namewalk
