/*
 * Helpers for the ping black-box tests. They read fixtures, normalise logs and documents so they
 * compare exactly, and provide PingBox, which installs a fake tool in its sandbox, starts the
 * program and reads back the tool's calls through the handle kept in tool_.
 */
#include "ping/PingBox.hpp"

#include <regex>

namespace pingtest {

std::string fixture(const std::string& name) {
    return hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/ping/" + name);
}

std::string without_times(const std::string& log) {
    static const std::regex time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(log, time, "T");
}

std::string without_measured_duration(const std::string& document) {
    // Only an integer duration matches, because the digits must be followed by a comma or a brace,
    // which $1 keeps; a value such as 4012.25 stays as it is.
    static const std::regex duration(R"("hv-ping\.results\.duration\.ms":\d+([,}]))");
    return std::regex_replace(document, duration, R"("hv-ping.results.duration.ms":0$1)");
}

void PingBox::tool(const std::vector<hvtest::FakeAnswer>& answers) {
    tool_ = sandbox.add_fake_tool(tool_path, answers);
}

void PingBox::tool_from_fixtures(const std::vector<std::pair<std::string, int>>& answers) {
    std::vector<hvtest::FakeAnswer> fake;
    for (const auto& [name, status] : answers) {
        fake.push_back({fixture(name), status});
    }
    tool(fake);
}

hvtest::RunResult PingBox::run(const std::vector<std::string>& arguments) const {
    hvtest::RunOptions options;
    options.argv = arguments;
    options.argv.insert(options.argv.begin(), program_path);
    return sandbox.run(options);
}

hvtest::RunResult PingBox::run_json(const std::string& line) const {
    hvtest::RunOptions options;
    options.argv = {program_path};
    options.stdin_text = line + "\n";
    return sandbox.run(options);
}

hvtest::RunResult PingBox::run(hvtest::RunOptions options) const {
    if (options.argv.empty()) {
        options.argv = {program_path};
    }
    return sandbox.run(options);
}

std::vector<hvtest::Argv> PingBox::calls() const {
    // tool_ stays 0 until tool() is called, and in that case the sandbox is not asked for calls.
    return tool_ == 0 ? std::vector<hvtest::Argv>{} : sandbox.calls(tool_);
}

}  // namespace pingtest
