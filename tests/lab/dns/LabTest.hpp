#pragma once

// What the tests of the DNS lab and of the adapters share.

#include "blackbox/Require.hpp"
#include "lab/dns/DnsLab.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

// A skip outside CI, a failure in CI (see blackbox/Require.hpp).
#define REQUIRE_DNS_LAB() HV_REQUIRE(::hvtest::DnsLab::available(), "needs root, namespaces and named (bind9)")

namespace labtest {

inline const std::string hv_dig = "/opt/Halvorn/Tools/bind/HV_dig";
inline const std::string hv_delv = "/opt/Halvorn/Tools/bind/HV_delv";

// The dig wrapper's default command line with `tail` appended (server, question).
inline std::vector<std::string> dig_line(const std::vector<std::string>& tail) {
    std::vector<std::string> argv = {hv_dig, "-u", "+comment", "+question", "-4", "+cd", "+tries=1", "+timeout=1.500"};
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
}

// The delv wrapper's command line for an A query of `name`.
inline std::vector<std::string> delv_line(const std::string& name) {
    return {hv_delv, "-4", "-t", "a", name, "+cd", "+mtrace", "+vtrace"};
}

inline bool contains(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

}  // namespace labtest
