// Which name server of a level is asked next: the last one of the list.
#include "namewalk/walk/Wrapper.hpp"

#include <algorithm>

#include <climits>
#include <random>

namespace Network_tools::Namewalk {

// Drops the servers without an address and throws if none is left. The traversal test keeps the
// order; otherwise the server to ask is moved to the back, where the query paths take it.
void Wrapper::sort_name_server_to_query(std::vector<ServerInfo>& servers) {
    const std::string& tag = get_log_tag_prefix();
    logger->write(level_t::debug, tag, "Selecting next server to query");
    std::vector<ServerInfo> kept;
    kept.reserve(servers.size());
    for (ServerInfo& server : servers) {
        // Family 0 marks a name server whose host name could not be resolved to an address.
        if (server.address.family == 0) {
            logger->write(level_t::debug, tag, "Discarding name server that couldn't be resolved " + server.host_name);
        } else {
            kept.push_back(std::move(server));
        }
    }
    servers = std::move(kept);
    if (servers.empty()) {
        throw_exception(err_t::nameserver_resolution_failure, "Cannot resolve any name server hostname");
    }
    if (parameters.test_type == Parameters::traversal_test) {
        logger->write(level_t::debug, tag, "Test type is DNS Traversal so no need to sort the servers.");
        return;
    }
    // A fresh generator is seeded on each call, so successive levels draw independently.
    std::mt19937 generator(random_seed());
    if (servers.size() == 1) {
        logger->write(level_t::debug, tag, "Not enough entries to apply any additional logic on servers");
        return;
    }
    // Shuffling stops at end: with end() - 1 the back element stays fixed, and only the fallbacks
    // used on failure are reordered.
    const auto shuffle = [&](std::vector<ServerInfo>::iterator end) {
        logger->write(level_t::debug, tag, "Server on failure enabled, randomize additional server to pick");
        std::shuffle(servers.begin(), end, generator);
    };
    if (parameters.bias_toward_the_best) {
        logger->write(level_t::debug, tag,
                      "Check for bias toward the best bias with " + std::to_string(parameters.bias_percentage) +
                          "/100 chance");
        // A draw from 1 to 100 at most bias_percentage gives that chance in percent: with 30,
        // draws 1 to 30 apply the bias.
        const int draw = std::uniform_int_distribution<int>(1, 100)(generator);
        if (draw <= parameters.bias_percentage) {
            logger->write(level_t::debug, tag, "Applying bias toward the best got: " + std::to_string(draw));
            std::size_t fastest = 0;
            int best = INT_MAX;
            for (std::size_t i = 0; i < servers.size(); ++i) {
                // A server with no cached time counts as INT_MAX. Because the comparison is
                // strict, the first server with the lowest time wins; when no time is known,
                // server 0 is moved to the back.
                int time = INT_MAX;
                if (cache && !cache->get_last_query_time(servers[i].host_name, time)) {
                    time = INT_MAX;
                }
                logger->write(level_t::info, tag,
                              "Last query time " + (time == INT_MAX ? std::string("N/A") : std::to_string(time) + "ms") +
                                  " for nameserver: " + servers[i].host_name);
                if (time < best) {
                    best = time;
                    fastest = i;
                }
            }
            logger->write(level_t::info, tag, "Selecting the fastest: " + servers[fastest].host_name);
            std::swap(servers[fastest], servers.back());
            if (parameters.next_server_on_failure) {
                shuffle(servers.end() - 1);
            }
            return;
        }
        logger->write(level_t::debug, tag, "Not applying bias toward the best got: " + std::to_string(draw));
        if (parameters.next_server_on_failure) {
            shuffle(servers.end());
        }
        // Without a bias this time, the list stays in the order the reply gave it.
        return;
    }
    logger->write(level_t::debug, tag, "Not applying bias toward the best");
    if (parameters.next_server_on_failure) {
        shuffle(servers.end());
        return;
    }
    logger->write(level_t::debug, tag, "Select a random server instead");
    // Without failover only the back server is asked, so a uniformly chosen one is swapped there.
    const std::size_t index = std::uniform_int_distribution<std::size_t>(0, servers.size() - 1)(generator);
    std::swap(servers[index], servers.back());
}

}  // namespace Network_tools::Namewalk
