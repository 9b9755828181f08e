#pragma once
// One name server as the walk meets it: passed between the engine, the results model and the
// answer cache, and stored in the answer-cache file.
#include <string>

#include "wrapper/Address.hpp"

namespace Network_tools::Namewalk {

struct ServerInfo {
    std::string host_name;
    IP::Address address;          // family 0: not resolved
    int resolution_time_ms = -1;  // -1 unknown, 0 for the machine's own resolvers
};

}  // namespace Network_tools::Namewalk
