// Where the resolution of an alias can start: the servers of the longest zone already resolved
// in this run that the alias lies in.
#include "namewalk/results/Results.hpp"
#include "namewalk/results/Detail.hpp"

namespace Network_tools::Namewalk {

using namespace results_detail;

std::vector<ServerInfo> Results::get_closest_level(std::string& host_name) const {
    logger->write(level_t::debug, tag_results,
                  "Searching for authoritative nameservers of the longest common domain between previously "
                  "resolved hostnames and " +
                      host_name);
    // The target's first group (the root servers) stands for "no match": the root is common to
    // every name and is never handed back.
    const Stats* start = nullptr;
    if (!hostname_resolutions.empty() && !hostname_resolutions.front().levels.empty() &&
        !hostname_resolutions.front().levels.front().groups.empty()) {
        start = &hostname_resolutions.front().levels.front().groups.front();
    }
    const Stats* match = start;
    const auto match_zone = [&match]() -> const std::string& {
        static const std::string none;
        return match ? match->relative_authoritative_domain : none;
    };

    for (const HostnameResolution& resolution : hostname_resolutions) {
        for (const Level& level : resolution.levels) {
            for (const Stats& group : level.groups) {
                const std::string& zone = group.relative_authoritative_domain;
                if (zone == ".") {
                    logger->write(level_t::debug, tag_results, "Skipping checks on root since is always common");
                    continue;
                }
                if (zone.size() < match_zone().size()) {
                    logger->write(level_t::debug, tag_results,
                                  "Skipping " + zone + " since our current match " + match_zone() + " is better");
                    continue;
                }
                // The name must end with a dot and the whole zone; equal length: the later group wins.
                const std::string suffix = "." + zone;
                const auto at = host_name.rfind(suffix);
                if (at != std::string::npos && at + suffix.size() == host_name.size()) {
                    logger->write(level_t::debug, tag_results,
                                  "Found common domain " + zone + " better than " + match_zone());
                    match = &group;
                }
            }
        }
    }

    if (match == start) {
        logger->write(level_t::info, tag_results, "Next hostname resolution must start from root servers");
        return {};
    }
    host_name = match->relative_authoritative_domain;
    logger->write(level_t::info, tag_results, "Next hostname resolution can start with " + host_name + " nameservers");
    return match->name_servers;
}

}  // namespace Network_tools::Namewalk
