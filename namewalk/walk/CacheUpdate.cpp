// What the walk leaves in the answer cache for later levels and later runs.
#include "namewalk/walk/Wrapper.hpp"

#include <algorithm>

namespace Network_tools::Namewalk {

namespace {

constexpr int minimum_TTL = 3600;
constexpr int maximum_TTL = 604800;

}  // namespace

// The hidden levels' answers depend on the address family the walk may use; level 3's on the
// query type, every option that changes the reply, and the test type, whose steps differ (the
// traversal test's carry the queried server's details). Runs with other settings keep entries of
// their own, so that no run is served an answer to another question.
std::string Wrapper::cache_key(const std::string& name, int level) const {
    const Parameters& p = parameters;
    if (level <= 2) {
        return p.use_IPv6 ? name + " +6" : name;
    }
    std::string key = name + " " + p.query_type;
    if (p.use_IPv6) {
        key += " +6";
    }
    if (p.protocol == protocol_t::tcp) {
        key += " +tcp";
    }
    if (!p.recursion) {
        key += " +norec";
    }
    if (!p.EDNS) {
        key += " +noedns";
    }
    if ((p.query_flags & Parameters::NSID_flag) != 0) {
        key += " +nsid";
    }
    if (p.EDNS_client_subnet.family != 0) {
        key += " +subnet=" + p.EDNS_client_subnet.to_string();
    }
    if (p.test_type == Parameters::traversal_test) {
        key += " +traversal";
    }
    return key;
}

void Wrapper::update_cache(const std::string& target, const ServerInfo& queried_server, ParsedResponse& response,
                           const Parameters& p, TestResult& dig_result, const std::string& raw_text_of_query,
                           int level, int duration) {
    if (iteration_count == 1) {
        response.min_ttl = p.root_server_cache_TTL;
    } else {
        response.min_ttl = std::clamp(response.min_ttl, minimum_TTL, maximum_TTL);
    }
    const std::string& tag = get_log_tag_prefix();
    if (!response.zone.empty()) {
        logger->write(level_t::debug, tag, "Result with authoritative nameserver entries, might be cached");
        if (level == 1 || level == 2) {
            logger->write(level_t::info, tag, "Caching level " + std::to_string(level));
            cache->set_cache_answer(cache_key(response.zone, level), response.name_servers, response.min_ttl, "", "");
        } else if (level == 3) {
            logger->write(level_t::info, tag, "Caching optional level " + std::to_string(level));
            const json::Value* step = dig_result.retrieve_data_level_pointer(0, 0, -1);
            cache->set_cache_answer(cache_key(target, level), response.name_servers, response.min_ttl,
                                    raw_text_of_query, JSON_to_string(*step));
        }
    }
    if (!queried_server.host_name.empty() && iteration_count > 1) {
        cache->set_last_query_time(queried_server.host_name, duration);
    }
}

}  // namespace Network_tools::Namewalk
