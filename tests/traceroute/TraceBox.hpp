#pragma once

// The traceroute program in a sandbox: the ping tests' box, starting traceroute instead.

#include "blackbox/Sandbox.hpp"
#include "ping/PingBox.hpp"

#include <string>

namespace tracetest {

inline const std::string program = std::string(HV_BIN_DIR) + "/traceroute";

// The text of tests/fixtures/traceroute/<name>.
inline std::string fixture(const std::string& name) {
    return hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/traceroute/" + name);
}

struct TraceBox : pingtest::PingBox {
    TraceBox() { program_path = program; }
};

}  // namespace tracetest

#define TRACE_NEEDS_SANDBOX() PING_NEEDS_SANDBOX()
