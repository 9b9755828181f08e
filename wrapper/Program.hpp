#pragma once

#include <string>

namespace Network_tools {

// What differs between the programs that are built on the same wrapper classes: the usage
// name at the start of the second line of every help text, and the version of the DNS
// wrappers. Each program's main sets it before anything else runs; tests set what they need.
struct program_t {
    std::string usage_name;   // "Ping", "Dig", "Traceroute" or "Namewalk"
    std::string dns_version;  // version text of the dig and delv wrappers in this program
};

program_t& program();

}  // namespace Network_tools
