#pragma once

// The namewalk engine: resolves one host level by level through its one dig wrapper,
// optionally pings the servers it met, keeps what it learnt in the answer cache and
// reports the levels that matter as steps of its result document.

#include "dns/Dig/Wrapper.hpp"
#include "namewalk/Errors.hpp"
#include "namewalk/Parameters.hpp"
#include "ping/WrapperFactory.hpp"
#include "wrapper/Wrapper.hpp"

#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace Network_tools::Namewalk {

// "yes" or "no", for log and raw-text lines.
const std::string& ToYesOrNoString(bool value);

// The pieces of a comma-separated host list, trimmed, empty pieces dropped, order and
// duplicates kept.
std::vector<std::string> parse_tld_host_ignore_list(const std::string& text);

class Wrapper : public Network_tools::Wrapper {
public:
    Parameters parameters;
    std::string url;  // the test URL as given, "" when none
    // Created by run (the dig wrapper), by the ping diagnostics (the factory) when first needed.
    std::unique_ptr<Dig::Wrapper> dig_wrapper;
    std::unique_ptr<Ping::WrapperFactory> ping_wrapper_factory;
    std::stringstream raw_text;  // the text output when JSON output is off
    int iteration_count = 0;     // walk iterations of this run, aliases included
    int current_level = 0;       // 1 root servers, 2 top-level domain, 3 and more reported
    bool using_root_tld_parameters = false;

    // From the command line; help and version leave as help_or_version, argument errors end
    // the process.
    Wrapper(int argc, char** argv, Logger& logger, const std::string& tool_dir);
    // From one line of JSON read from `input`; JSON output is always on.
    Wrapper(Logger& logger, const std::string& tool_dir, std::streambuf* input);
    // The dig wrapper goes first, then the factory.
    ~Wrapper() override;

    // The engine builds its document itself.
    std::string output_to_JSON(const std::string& output) override;
    std::string help_message() const override;
    std::string version_message() const override;
    void handle_option(rapidjson::Value::Member& member) override;
    void handle_setting(rapidjson::Value::Member& member) override;
    void add_min_options() override;
    std::string get_capability_related_to_setting(const std::string& setting) const override;
    void input_sanity_check() override;
    std::string run() override;

    void handle_input(int argc, char** argv);

    const std::string& get_log_tag_prefix() const { return parameters.log_tag_prefix; }

    // A ping of `host` with this test's probe settings (TTL, count, probe time-out through the
    // ping limits, loose match, JSON output); the overall time-out is left to set_ping_timeout.
    Ping::Parameters ping_parameters(const std::string& host) const;
    // The ping's overall time-out: probes times probe time-out (at least 1), at most 300 s.
    void set_ping_timeout(Ping::Parameters& ping) const;

    // "Fatal error: " + message + " (" + key + ")" on standard error, status 1, at once: the
    // answer cache is not written back.
    [[noreturn]] static void throw_fatal_error(err_t code, const std::string& message);
    // Records the error key at the result level and throws the exception that carries the
    // document when JSON output is on.
    [[noreturn]] void throw_exception(err_t code, const std::string& message);
};

}  // namespace Network_tools::Namewalk
