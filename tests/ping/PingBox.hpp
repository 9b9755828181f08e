#pragma once

// Runs the built ping program inside a sandbox (private mount and network namespaces) with a
// fake native tool, for black-box tests. End-to-end tests against the real tool can use the
// same helper with use_real_tool() and a lab network namespace.

#include "blackbox/Require.hpp"

#include <string>
#include <vector>

namespace pingtest {

inline const std::string tool_path = "/opt/Halvorn/Tools/traceroute/HV_traceroute";
inline const std::string program = std::string(HV_BIN_DIR) + "/ping";

// The text of tests/fixtures/ping/<name>.
std::string fixture(const std::string& name);

// A log text with every "YYYY-mm-dd HH:MM:SS" replaced by "T".
std::string without_times(const std::string& log);

// A document with the measured (integer) duration replaced by 0.
std::string without_measured_duration(const std::string& document);

class PingBox {
public:
    hvtest::Sandbox sandbox;
    // The program the runs start: the traceroute tests use the same box for theirs.
    std::string program_path = program;

    // Installs the fake tool, answering call N with answers[N-1] (the last one repeats).
    void tool(const std::vector<hvtest::FakeAnswer>& answers);
    // The same, each answer the named fixture with that exit status.
    void tool_from_fixtures(const std::vector<std::pair<std::string, int>>& answers);
    void use_real_tool(const std::string& built_tool) { sandbox.add_real_tool(tool_path, built_tool); }

    // The program with these arguments.
    hvtest::RunResult run(const std::vector<std::string>& arguments) const;
    // The program without arguments, the line on its standard input.
    hvtest::RunResult run_json(const std::string& line) const;
    // Any RunOptions; argv[0] defaults to the program when argv is empty.
    hvtest::RunResult run(hvtest::RunOptions options) const;

    // The argument vectors the fake tool received.
    std::vector<hvtest::Argv> calls() const;
    // The file of the fake tool's calls: it exists once ping has started the tool.
    std::string calls_file() const { return sandbox.calls_file(tool_); }

private:
    int tool_ = 0;
};

}  // namespace pingtest

// Black-box tests need root for the namespaces (a skip outside CI, a failure in CI).
#define PING_NEEDS_SANDBOX() REQUIRE_SANDBOX()
