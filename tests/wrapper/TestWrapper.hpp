#pragma once

// A minimal concrete wrapper that drives the base class in tests.
//
// Capabilities: "common.test.test-id" (string), "test.count" (int, 1..10: out of range is a
// parameter error), "test.word" (string; "bad" is refused), anything else is remembered.
// Settings: "DebugModeOn" (bool), "FixWord" (repairs a refused "test.word"), "Explode"
// (throws the tool's error 1009).

#include "wrapper/Wrapper.hpp"

#include <string>
#include <vector>

namespace hvtest {

class TestWrapper : public Network_tools::Wrapper {
public:
    std::vector<std::string> applied;  // "C:name" / "S:name" in the order handled
    int min_options_calls = 0;
    std::string command;               // run() starts it when set
    std::string run_result = "{}";
    char failure = 0;                  // run(): which exit to take

    explicit TestWrapper(Network_tools::Logger& logger) : Wrapper(logger) {}

    // Command line: -h help, -V version, -r TEXT result, -c COMMAND, -x CODE plain error,
    // -j CODE error with document, -z code-0 framework error, -f fatal, -i internal, -s std error.
    TestWrapper(int argc, char** argv, Network_tools::Logger& logger, const std::string& tool_dir);
    TestWrapper(Network_tools::Logger& logger, const std::string& tool_dir, std::streambuf* input)
        : Wrapper(logger) {
        (void)tool_dir;
        run_result = "document";
        handle_stdin(input);
    }

    std::string output_to_JSON(const std::string& output) override { return output; }
    std::string help_message() const override { return "Usage:\nTest [-h]\n"; }
    std::string version_message() const override { return "Test 0.0.0.1\n"; }
    void handle_option(Network_tools::json::Value::Member& member) override;
    void handle_setting(Network_tools::json::Value::Member& member) override;
    void add_min_options() override;
    std::string get_capability_related_to_setting(const std::string& setting) const override {
        return setting == "FixWord" ? "test.word" : "";
    }
    void input_sanity_check() override {}
    std::string run() override;

private:
    int code_ = 0;
};

}  // namespace hvtest
