#pragma once

#include "dns/Delv/Errors.hpp"
#include "dns/Delv/Parameters.hpp"
#include "wrapper/Wrapper.hpp"

#include <chrono>
#include <string>

namespace Network_tools {
namespace Delv {

// The DNSSEC trust-chain run of a dig query through HV_delv. The dig wrapper builds it from
// its logger and the derived parameters; the command-line constructor exists for callers
// that want the tool on its own.
class Wrapper : public Network_tools::Wrapper {
public:
    Parameters parameters;
    // When the trace must be over (max: no bound); a trace still running then is stopped and
    // `stopped` set: what it traced so far is parsed.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool stopped = false;

    Wrapper(Logger& logger, const Parameters& parameters);
    Wrapper(int argc, char** argv, Logger& logger, const std::string& tool_dir);
    ~Wrapper() override;

    // Fills the result document from the tool's trace: host, trace text, trust chain,
    // duration and the validation error.
    std::string output_to_JSON(const std::string& output) override;
    std::string help_message() const override;
    std::string version_message() const override;
    // The delv wrapper takes no JSON input and echoes nothing.
    void handle_option(json::Value::Member& member) override;
    void handle_setting(json::Value::Member& member) override;
    void add_min_options() override;
    std::string get_capability_related_to_setting(const std::string& setting) const override;
    void input_sanity_check() override;
    std::string run() override;

    void handle_input(int argc, char** argv);

    [[noreturn]] static void throw_fatal_error(err_t code, const std::string& message);
};

}  // namespace Delv
}  // namespace Network_tools
