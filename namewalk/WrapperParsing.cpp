// What a dig reply tells the walk: the zone and name servers of the next level, their
// addresses, and whether the reply held answers, authorities, an alias or the record asked for.
#include "namewalk/Wrapper.hpp"

#include "dns/Common.hpp"
#include "namewalk/ParsingDetail.hpp"
#include "wrapper/Shell.hpp"

#include <algorithm>
#include <sys/socket.h>

namespace Network_tools::Namewalk {

namespace {

// Keys inside a MetricData object are flat dotted names: a section prefix here is completed with
// ".type", ".ttl", ".name" or ".info" by the parsers below.
const std::string answer_prefix = "hv-dns.results.answer";
const std::string authority_prefix = "hv-dns.results.authority";
const std::string addition_name = "hv-dns.results.additional.name";
const std::string addition_type = "hv-dns.results.additional.type";
const std::string addition_info = "hv-dns.results.additional.info";
const std::string addition_ttl = "hv-dns.results.additional.ttl";
const std::string answer_info = "hv-dns.results.answer.info";

// Reads a member that the record must carry as a string; int_of below does the same for an
// integer.
std::string text_of(const rapidjson::Value& object, const std::string& key) {
    const auto member = get_mandatory_json_iterator(object, key);
    return GetString(member->value);
}

int int_of(const rapidjson::Value& object, const std::string& key) {
    const auto member = get_mandatory_json_iterator(object, key);
    return GetInt(member->value);
}

}  // namespace

// Takes SVCB/HTTPS data in presentation form and tells whether it is in alias mode (priority 0)
// with a real target. For example, "0 svc.example." gives true, while "0 ." and "1 . alpn=h2" give
// false. The target is everything after the first blank, so "0 a b" counts as the target "a b".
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

// Returns false when the record has no "<prefix>.type" member, so the caller can try the other
// section. Any record that does have it must also carry "<prefix>.ttl", which is folded into
// min_ttl before the type is looked at.
bool parse_RR_section(const rapidjson::Value& metric_data, int level, const std::string& prefix,
                      const std::string& query_type, ParsedResponse& response) {
    const auto type_member = metric_data.FindMember((prefix + ".type").c_str());
    if (type_member == metric_data.MemberEnd()) {
        return false;
    }
    const std::string type = DNS::lower_case(GetString(type_member->value));
    response.min_ttl = std::min(response.min_ttl, int_of(metric_data, prefix + ".ttl"));
    if (type == "ns") {
        // An NS answer is the record asked for only when NS was queried and the walk is below
        // level 2. Nearer the root, an NS answer is treated like a delegation.
        if (type == query_type && prefix == answer_prefix && level > 2) {
            response.has_target = true;
            return true;
        }
        // The zone is set before the info check below, so it stays set even when this returns
        // false.
        response.zone = text_of(metric_data, prefix + ".name");
        const auto info = metric_data.FindMember((prefix + ".info").c_str());
        if (info == metric_data.MemberEnd()) {
            return false;
        }
        const std::string host = GetString(info->value);
        // Name servers are keyed by host name. A second NS record naming the same host adds
        // nothing.
        const bool known = std::any_of(response.name_servers.begin(), response.name_servers.end(),
                                       [&](const ServerInfo& s) { return s.host_name == host; });
        if (!known) {
            // The address stays empty and the time stays -1 until
            // fill_ip_addresses_for_parsed_nameservers runs.
            response.name_servers.push_back(ServerInfo{host, IP::Address(), -1});
        }
        return true;
    }
    if (type == query_type && (type == "svcb" || type == "https")) {
        // The answer section's info is checked here whatever the prefix is. A later SVCB/HTTPS
        // record of the asked type recomputes has_alias, and it can clear it.
        response.has_alias = is_svcb_compatible_alias(text_of(metric_data, answer_info));
    }
    // An alias seen in an earlier record returns here before the CNAME test, so later non-alias
    // records keep has_alias. has_target only ever goes from false to true.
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

// Only objects of an array are read. Each record counts as an authority when it has an authority
// type, and otherwise as an answer when it has an answer type. `objects_only` also skips empty
// MetricData objects.
void scan_sections(const rapidjson::Value& metrics, int level, const std::string& query_type,
                   ParsedResponse& response, bool objects_only) {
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
        if (parse_RR_section(data->value, level, authority_prefix, query_type, response)) {
            response.has_authority = true;
        } else if (parse_RR_section(data->value, level, answer_prefix, query_type, response)) {
            response.has_answer = true;
        }
    }
}

// Works in two passes. First, A records (and AAAA records when IPv6 is used) in the additional
// section give addresses to the name servers whose host names match. Second, each server still
// without an address is resolved locally.
void Wrapper::fill_ip_addresses_for_parsed_nameservers(const rapidjson::Value& metrics, ParsedResponse& response,
                                                       const Parameters& p, Logger& log) {
    const std::string& tag = get_log_tag_prefix();
    if (metrics.IsArray()) {
        for (const auto& element : metrics.GetArray()) {
            if (!element.IsObject()) {
                continue;
            }
            const auto data = element.FindMember("MetricData");
            if (data == element.MemberEnd() || !data->value.IsObject() || data->value.MemberCount() == 0) {
                continue;
            }
            const rapidjson::Value& record = data->value;
            const auto name = record.FindMember(addition_name.c_str());
            if (name == record.MemberEnd()) {
                continue;
            }
            const std::string type = DNS::lower_case(text_of(record, addition_type));
            if (type != "a" && !(type == "aaaa" && p.use_IPv6)) {
                log.write(level_t::warning, tag, "Skipping additional record with type: " + type);
                continue;
            }
            const std::string host = GetString(name->value);
            const auto server = std::find_if(response.name_servers.begin(), response.name_servers.end(),
                                             [&](const ServerInfo& s) { return s.host_name == host; });
            if (server == response.name_servers.end()) {
                log.write(level_t::warning, tag, "Skipping additional record, not maching any NS record");
                continue;
            }
            // An IPv6 address is never replaced, and an IPv4 one only by an AAAA record. With IPv6
            // on, "A then AAAA" for one host ends with the IPv6 address, while "AAAA then A" keeps
            // the IPv6 one and skips the A.
            if (server->address.family == AF_INET6 || (server->address.family == AF_INET && type == "a")) {
                log.write(level_t::info, tag,
                          "Skipping already fetched additional record for and matching: " +
                              server->address.to_string());
                continue;
            }
            log.write(level_t::debug, tag, "Fetching additional information for nameserver " + host);
            const auto info = record.FindMember(addition_info.c_str());
            if (info == record.MemberEnd()) {
                log.write(level_t::warning, "NWK RUN WARNING", "additional record without info found");
                continue;
            }
            server->address = IP::Address(GetString(info->value).c_str());
            // -1 marks an address taken from the reply rather than from a timed local lookup.
            server->resolution_time_ms = -1;
            // Only additional records actually used lower min_ttl.
            response.min_ttl = std::min(response.min_ttl, int_of(record, addition_ttl));
        }
    }
    if (!response.name_servers.empty()) {
        log.write(level_t::debug, tag, "Resolving nameserver hostnames");
        // A server that cannot be resolved stays in the list with address family 0.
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

// Times the lookup on the system clock. resolution_time_ms gets the elapsed milliseconds on
// success and -1 on failure. A name that is not a valid host name is not looked up and ends with
// family 0.
void Wrapper::resolve_hostname_to_IP(ServerInfo& server) {
    const time_point_t before = system_now();
    // A name server's name comes from a reply: only a well-formed host name is looked up.
    server.address = is_host_name(server.host_name)
                         ? resolve_host(server.host_name, parameters.use_IPv6 ? resolution_strategy_t::ipv6_then_ipv4
                                                                              : resolution_strategy_t::ipv4)
                         : IP::Address();
    const time_point_t after = system_now();
    const int elapsed = compute_duration(before, after);
    // Called after every local lookup, so the time spent in the lookup is checked at once.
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

// Tags the step with the server's name and reads its duration and metrics. It then returns early,
// before addresses are filled and before the cache is touched, when the query failed or the reply
// holds nothing usable. PTR replies go to add_ptr and never reach the cache.
void Wrapper::parse_dig_wrapper_response(TestResult& document, const std::string& raw, int level,
                                         const Parameters& p, const Dig::Parameters& dig, const ServerInfo& server,
                                         const std::string& target, bool cached, ParsedResponse& response,
                                         bool success) {
    const std::string& tag = get_log_tag_prefix();
    document.add_other_data("hv-dns.results.server.name", server.host_name, 0, 0);
    const rapidjson::Value& step = *document.retrieve_data_level_pointer(0, 0, -1);
    const auto other_data = get_mandatory_json_iterator(step, "OtherData");
    const int duration = int_of(other_data->value, "hv-dns.results.duration.ms");
    const auto metrics = get_mandatory_json_iterator(step, "Metrics");
    // `response` accumulates: flags set by earlier calls are kept, and scanning only adds to them.
    scan_sections(metrics->value, level, p.query_type, response, true);
    const bool nothing = !response.has_authority && !response.has_answer;
    logger->write(level_t::debug, tag, "No answer or authorities present: " + ToYesOrNoString(nothing));
    // Usable means an alias, the record asked for, any answer to an "any" query, or at least one
    // name server. The "any" test reads the dig parameters, while the rest use the walk's query
    // type.
    const bool valid = response.has_alias || response.has_target ||
                       (dig.query_type == "any" && response.has_answer) || !response.name_servers.empty();
    logger->write(level_t::debug, tag, "No valid answers present: " + ToYesOrNoString(!valid));
    // A reply that has sections but nothing usable still goes on. For example, an authority
    // section holding only an SOA sets has_authority, so `nothing` is false and the walk continues
    // despite `valid` being false.
    if (!success || (!valid && nothing)) {
        logger->write(level_t::debug, tag, "No valid answers nor authorities present, adding the result and returning.");
        results.add_traversal_level(response, server, document, level, cached);
        return;
    }
    // Runs before the level is recorded and cached, so both see the name servers' addresses.
    fill_ip_addresses_for_parsed_nameservers(metrics->value, response, p, *logger);
    if (p.query_type == "ptr") {
        results.add_ptr(document);
        return;
    }
    results.add_traversal_level(response, server, document, level, cached);
    // The cache entry is given the query duration read from OtherData above.
    update_cache(target, server, response, p, document, raw, level, duration);
}

}  // namespace Network_tools::Namewalk
