// What a dig reply tells the walk: the zone and name servers of the next level, their
// addresses, and whether the reply held answers, authorities, an alias or the record asked for.
#include "namewalk/walk/Wrapper.hpp"

#include "dns/Common.hpp"
#include "namewalk/walk/ParsingDetail.hpp"
#include "namewalk/results/Detail.hpp"
#include "wrapper/Shell.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <sys/socket.h>

namespace Network_tools::Namewalk {

namespace {

const std::string answer_prefix = "hv-dns.results.answer";
const std::string authority_prefix = "hv-dns.results.authority";
const std::string addition_name = "hv-dns.results.additional.name";
const std::string addition_type = "hv-dns.results.additional.type";
const std::string addition_info = "hv-dns.results.additional.info";
const std::string addition_ttl = "hv-dns.results.additional.ttl";
const std::string answer_info = "hv-dns.results.answer.info";

std::string text_of(const json::Value& object, const std::string& key) {
    const auto member = get_mandatory_json_iterator(object, key);
    return GetString(member->value);
}

int int_of(const json::Value& object, const std::string& key) {
    const auto member = get_mandatory_json_iterator(object, key);
    return GetInt(member->value);
}

// A record's TTL as a bound on how long the walk keeps what the record says. Dig prints the
// unsigned 32-bit number the server sent; a value with the top bit set is no TTL a server may
// send and counts as 0 (RFC 2181 section 8), as does a negative one (the same bits printed as a
// signed number). Anything else is no TTL at all.
std::int32_t cache_ttl_of(const json::Value& object, const std::string& key) {
    const json::Value& value = get_mandatory_json_iterator(object, key)->value;
    if (value.IsUint()) {
        const std::uint32_t ttl = value.GetUint();
        return ttl > static_cast<std::uint32_t>(INT32_MAX) ? 0 : static_cast<std::int32_t>(ttl);
    }
    if (value.IsInt()) {
        return 0;  // negative: IsUint took every other int
    }
    throw std::invalid_argument("Uint");
}

}  // namespace

bool is_svcb_compatible_alias(const std::string& data) {
    if (data.size() < 2 || data[0] != '0') {
        return false;
    }
    const std::size_t blank = data.find(' ');
    if (blank == std::string::npos) {
        return false;
    }
    const std::string target = data.substr(blank + 1);
    return !target.empty() && target != ".";
}

std::optional<std::string> alias_target(const std::string& type, const std::string& info,
                                        const std::string& query_type) {
    if (type == "cname") {
        return info;
    }
    if (type == query_type && (type == "svcb" || type == "https") && is_svcb_compatible_alias(info)) {
        return info.substr(info.find(' ') + 1);
    }
    return std::nullopt;
}

std::string canonical_name(const std::string& name) {
    std::string canonical = DNS::lower_case(name);
    if (canonical.empty() || canonical.back() != '.') {
        canonical += '.';
    }
    return canonical;
}

bool is_at_or_below(const std::string& name, const std::string& zone) {
    if (zone == "." || name == zone) {
        return true;
    }
    return name.size() > zone.size() && name.compare(name.size() - zone.size(), zone.size(), zone) == 0 &&
           name[name.size() - zone.size() - 1] == '.';
}

namespace {

using results_detail::find_string;

// Records of the reply that count: objects whose MetricData is an object (with objects_only,
// one with at least one member).
template <typename Visit>
void for_each_record(const json::Value& metrics, bool objects_only, Visit visit) {
    if (!metrics.IsArray()) {
        return;
    }
    for (const auto& element : metrics.GetArray()) {
        if (!element.IsObject()) {
            continue;
        }
        const auto data = element.FindMember("MetricData");
        if (data == element.MemberEnd() || !data->value.IsObject()) {
            continue;
        }
        if (objects_only && data->value.MemberCount() == 0) {
            continue;
        }
        visit(data->value);
    }
}

// The name asked and the aliases its answer leads to, in chain order: the first alias record
// of an owner counts, and a loop ends the chain.
std::vector<std::string> answer_owners(const json::Value& metrics, const std::string& name,
                                       const std::string& query_type, bool objects_only) {
    std::vector<std::pair<std::string, std::string>> aliases;  // owner -> alias target
    for_each_record(metrics, objects_only, [&](const json::Value& record) {
        const json::Value* type = find_string(record, (answer_prefix + ".type").c_str());
        const json::Value* owner = find_string(record, (answer_prefix + ".name").c_str());
        const json::Value* info = find_string(record, answer_info.c_str());
        if (type == nullptr || owner == nullptr || info == nullptr) {
            return;
        }
        const std::optional<std::string> target =
            alias_target(DNS::lower_case(GetString(*type)), GetString(*info), query_type);
        if (!target) {
            return;
        }
        const std::string from = canonical_name(GetString(*owner));
        const bool known = std::any_of(aliases.begin(), aliases.end(),
                                       [&](const auto& alias) { return alias.first == from; });
        if (!known) {
            aliases.emplace_back(from, canonical_name(*target));
        }
    });
    std::vector<std::string> chain{canonical_name(name)};
    while (true) {
        const auto next = std::find_if(aliases.begin(), aliases.end(),
                                       [&](const auto& alias) { return alias.first == chain.back(); });
        if (next == aliases.end() || std::find(chain.begin(), chain.end(), next->second) != chain.end()) {
            return chain;
        }
        chain.push_back(next->second);
    }
}

// An answer record belongs to the name asked when its owner is on the chain from that name.
// A record without an owner cannot be judged and keeps its place.
bool owned_by_the_name_asked(const json::Value& record, const std::string& prefix, const ReplyScope& scope) {
    if (scope.answer_owners.empty()) {
        return true;
    }
    const json::Value* owner = find_string(record, (prefix + ".name").c_str());
    if (owner == nullptr) {
        return true;
    }
    const std::string name = canonical_name(GetString(*owner));
    return std::find(scope.answer_owners.begin(), scope.answer_owners.end(), name) != scope.answer_owners.end();
}

// Name servers of a reply count only for the zone it delegates: one owner per reply; on a
// hidden level the name asked itself (the walk keeps them under that name); on a reported level
// a zone at or above the name asked and at or below the zone of the servers asked.
bool is_referral_in_scope(const std::string& owner, int level, const ParsedResponse& response,
                          const ReplyScope& scope) {
    if (scope.name.empty()) {
        return true;
    }
    const std::string zone = canonical_name(owner);
    if (!response.zone.empty() && canonical_name(response.zone) != zone) {
        return false;
    }
    const std::string name = canonical_name(scope.name);
    if (level <= 2) {
        return zone == name;
    }
    return is_at_or_below(name, zone) &&
           (scope.asked_zone.empty() || is_at_or_below(zone, canonical_name(scope.asked_zone)));
}

}  // namespace

bool parse_RR_section(const json::Value& metric_data, int level, const std::string& prefix,
                      const std::string& query_type, ParsedResponse& response, const ReplyScope& scope) {
    const auto type_member = metric_data.FindMember((prefix + ".type").c_str());
    if (type_member == metric_data.MemberEnd()) {
        return false;
    }
    const std::string type = DNS::lower_case(GetString(type_member->value));
    const std::int32_t ttl = cache_ttl_of(metric_data, prefix + ".ttl");
    const bool answer = prefix == answer_prefix;
    if (answer && !owned_by_the_name_asked(metric_data, prefix, scope)) {
        // Another name's record: an answer, but neither the alias nor the record asked for.
        return true;
    }
    if (type == "ns") {
        if (type == query_type && answer && level > 2) {
            response.min_ttl = std::min(response.min_ttl, ttl);
            response.has_target = true;
            return true;
        }
        const std::string owner = text_of(metric_data, prefix + ".name");
        if (!is_referral_in_scope(owner, level, response, scope)) {
            return false;
        }
        response.min_ttl = std::min(response.min_ttl, ttl);
        response.zone = owner;
        const auto info = metric_data.FindMember((prefix + ".info").c_str());
        if (info == metric_data.MemberEnd()) {
            return false;
        }
        // One server named twice, in whatever case, is one server: the spelling met first stays.
        const std::string host = GetString(info->value);
        const bool known = std::any_of(response.name_servers.begin(), response.name_servers.end(),
                                       [&](const ServerInfo& s) { return DNS::same_name(s.host_name, host); });
        if (!known) {
            response.name_servers.push_back(ServerInfo{host, IP::Address(), -1});
        }
        return true;
    }
    response.min_ttl = std::min(response.min_ttl, ttl);
    if (type == query_type && (type == "svcb" || type == "https")) {
        response.has_alias = is_svcb_compatible_alias(text_of(metric_data, answer_info));
    }
    if (response.has_alias) {
        if (!response.has_target) {
            response.has_target = type == query_type;
        }
        return true;
    }
    response.has_alias = type == "cname";
    if (!response.has_target) {
        response.has_target = type == query_type;
    }
    return true;
}

void scan_sections(const json::Value& metrics, int level, const std::string& query_type,
                   ParsedResponse& response, bool objects_only, const ReplyScope& scope) {
    ReplyScope filled = scope;
    filled.answer_owners.clear();
    if (!filled.name.empty()) {
        filled.answer_owners = answer_owners(metrics, filled.name, query_type, objects_only);
    }
    for_each_record(metrics, objects_only, [&](const json::Value& record) {
        if (parse_RR_section(record, level, authority_prefix, query_type, response, filled)) {
            response.has_authority = true;
        } else if (parse_RR_section(record, level, answer_prefix, query_type, response, filled)) {
            response.has_answer = true;
        }
    });
}

void Wrapper::fill_ip_addresses_for_parsed_nameservers(const json::Value& metrics, ParsedResponse& response,
                                                       const Parameters& p, Logger& log) {
    const std::string& tag = get_log_tag_prefix();
    for_each_record(metrics, true, [&](const json::Value& record) {
        const auto name = record.FindMember(addition_name.c_str());
        if (name == record.MemberEnd()) {
            return;
        }
        const std::string type = DNS::lower_case(text_of(record, addition_type));
        if (type != "a" && !(type == "aaaa" && p.use_IPv6)) {
            log.write(level_t::warning, tag, "Skipping additional record with type: " + type);
            return;
        }
        // Glue may own the server's name in another case than the NS record wrote it; the
        // server keeps the NS record's spelling, the glue record its own.
        const std::string host = GetString(name->value);
        const auto server = std::find_if(response.name_servers.begin(), response.name_servers.end(),
                                         [&](const ServerInfo& s) { return DNS::same_name(s.host_name, host); });
        if (server == response.name_servers.end()) {
            log.write(level_t::warning, tag, "Skipping additional record, not maching any NS record");
            return;
        }
        if (server->address.family == AF_INET6 || (server->address.family == AF_INET && type == "a")) {
            log.write(level_t::info, tag,
                      "Skipping already fetched additional record for and matching: " + server->address.to_string());
            return;
        }
        log.write(level_t::debug, tag, "Fetching additional information for nameserver " + host);
        const auto info = record.FindMember(addition_info.c_str());
        if (info == record.MemberEnd()) {
            log.write(level_t::warning, "NWK RUN WARNING", "additional record without info found");
            return;
        }
        server->address = IP::Address(GetString(info->value).c_str());
        server->resolution_time_ms = -1;
        response.min_ttl = std::min(response.min_ttl, cache_ttl_of(record, addition_ttl));
    });
    if (!response.name_servers.empty()) {
        log.write(level_t::debug, tag, "Resolving nameserver hostnames");
        for (ServerInfo& server : response.name_servers) {
            if (server.address.family != 0) {
                continue;
            }
            resolve_hostname_to_IP(server);
            if (server.address.family == 0) {
                log.write(level_t::debug, tag, "Unable to resolve " + server.host_name + ", discarding it.");
            }
        }
    }
}

void Wrapper::resolve_hostname_to_IP(ServerInfo& server) {
    const time_point_t before = system_now();
    // The walk's clock restarts at its third level: the lookup ends with what is left of the
    // budget now, not with the time-out counted from the start of the run.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(time_left_ms(before), 0LL));
    const lookup_deadline_scope bounded(deadline);
    // A name server's name comes from a reply: only a well-formed host name is looked up.
    server.address = is_host_name(server.host_name)
                         ? resolve_host(server.host_name, parameters.use_IPv6 ? resolution_strategy_t::ipv6_then_ipv4
                                                                              : resolution_strategy_t::ipv4)
                         : IP::Address();
    const time_point_t after = system_now();
    const int elapsed = compute_duration(before, after);
    // A lookup given up at the deadline ends just when the time is up: were it judged by the
    // time-out check alone (strictly past the time-out, in whole milliseconds), the run would
    // go on without the server and end with "no server could be resolved" instead.
    if (server.address.family == 0 && (std::chrono::steady_clock::now() >= deadline || time_left_ms(after) <= 0)) {
        report_timeout(compute_duration(start_time, after));
    }
    check_timeout();
    const std::string& tag = get_log_tag_prefix();
    if (server.address.family == 0) {
        server.resolution_time_ms = -1;
        logger->write(level_t::info, tag,
                      "Unable to locally resolve: " + server.host_name + ", took: " + std::to_string(elapsed) + "ms");
    } else {
        server.resolution_time_ms = elapsed;
        logger->write(level_t::info, tag,
                      "Local resolution of: " + server.host_name + ", to: " + server.address.to_string() +
                          ", took: " + std::to_string(elapsed) + "ms");
    }
}

ReplyScope Wrapper::reply_scope(const std::string& name) const {
    // A reverse lookup is one query through the machine's resolver: nothing of it is kept.
    if (parameters.query_type == "ptr") {
        return ReplyScope{};
    }
    return ReplyScope{name, asked_zone, {}};
}

void Wrapper::parse_dig_wrapper_response(TestResult& document, const std::string& raw, int level,
                                         const Parameters& p, const Dig::Parameters& dig, const ServerInfo& server,
                                         const std::string& target, bool cached, ParsedResponse& response,
                                         bool success) {
    const std::string& tag = get_log_tag_prefix();
    document.add_other_data("hv-dns.results.server.name", server.host_name, 0, 0);
    const json::Value& step = *document.retrieve_data_level_pointer(0, 0, -1);
    const auto other_data = get_mandatory_json_iterator(step, "OtherData");
    const auto metrics = get_mandatory_json_iterator(step, "Metrics");
    scan_sections(metrics->value, level, p.query_type, response, true, reply_scope(target));
    const bool nothing = !response.has_authority && !response.has_answer;
    logger->write(level_t::debug, tag, "No answer or authorities present: " + ToYesOrNoString(nothing));
    const bool valid = response.has_alias || response.has_target ||
                       (dig.query_type == "any" && response.has_answer) || !response.name_servers.empty();
    logger->write(level_t::debug, tag, "No valid answers present: " + ToYesOrNoString(!valid));
    if (!success || (!valid && nothing)) {
        logger->write(level_t::debug, tag, "No valid answers nor authorities present, adding the result and returning.");
        results.add_traversal_level(response, server, document, level, cached);
        return;
    }
    // Read only for an answer: the step of a server that could not be reached has no duration.
    const int duration = int_of(other_data->value, "hv-dns.results.duration.ms");
    fill_ip_addresses_for_parsed_nameservers(metrics->value, response, p, *logger);
    if (p.query_type == "ptr") {
        results.add_ptr(document);
        return;
    }
    results.add_traversal_level(response, server, document, level, cached);
    update_cache(target, server, response, p, document, raw, level, duration);
}

}  // namespace Network_tools::Namewalk
