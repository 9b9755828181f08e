#pragma once
// What one level's replies told the walk: the zone and name servers they point to, and what
// kind of reply it was. One record is filled per level (by one server's reply, or, in the
// traversal test, by the replies of every server of the level).
#include <cstdint>
#include <string>
#include <vector>

#include "namewalk/ServerInfo.hpp"

namespace Network_tools::Namewalk {

struct ParsedResponse {
    std::string zone;                     // owner of the last NS record scanned
    std::vector<ServerInfo> name_servers;  // NS targets in the order first met, no repeats
    bool has_answer = false;
    bool has_authority = false;
    bool has_alias = false;
    bool has_target = false;
    std::int32_t min_ttl = 604800;  // seconds
};

}  // namespace Network_tools::Namewalk
