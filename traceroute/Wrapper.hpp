#pragma once

// The traceroute wrapper: one trace through the native probing tool in trace mode, with an
// additional ping of the destination while the trace runs, the fall-back from in-session TCP
// to plain TCP, and loose-match discovery through two nested traces.

#include "ping/FallBackReason.hpp"
#include "ping/Wrapper.hpp"
#include "traceroute/Errors.hpp"
#include "traceroute/Parameters.hpp"
#include "wrapper/Wrapper.hpp"

#include <memory>
#include <streambuf>
#include <string>

namespace Network_tools::Traceroute {

class Wrapper : public Network_tools::Wrapper {
public:
    Parameters parameters;
    fall_back_reason_t fall_back_reason = fall_back_reason_t::none;
    // The additional ping of the current trace, and that of the trace before a fall-back.
    std::unique_ptr<Ping::Wrapper> additional_ping;
    std::unique_ptr<Ping::Wrapper> previous_additional_ping;
    // The nested traces of loose-match discovery.
    std::unique_ptr<Wrapper> strict_match_run;
    std::unique_ptr<Wrapper> loose_match_run;

    // From the command line; help and version leave as help_or_version.
    Wrapper(int argc, char** argv, Logger& logger, const std::string& tool_dir);
    // From one line of JSON read from `input`; JSON output is always on.
    Wrapper(Logger& logger, const std::string& tool_dir, std::streambuf* input);
    // From complete parameters, without input handling or input check (loose-match discovery).
    Wrapper(Logger& logger, const Parameters& prepared);
    ~Wrapper() override;

    std::string output_to_JSON(const std::string& output) override;
    std::string help_message() const override;
    std::string version_message() const override;
    void handle_option(json::Value::Member& member) override;
    void handle_setting(json::Value::Member& member) override;
    void add_min_options() override;
    std::string get_capability_related_to_setting(const std::string& setting) const override;
    void input_sanity_check() override;
    std::string run() override;

    void handle_input(int argc, char** argv);
    // The text of an ICMP unreachable code (the text after "!"); std::invalid_argument for a
    // code that is neither a known letter nor a decimal number.
    std::string destination_unreachable_details(const std::string& code) const;
    // Whether the path needs loose matching, found by one or two nested traces.
    std::string loose_match_discovery();

    // "Fatal error: " + message + " (" + key + ")" on standard error, status 1.
    [[noreturn]] static void throw_fatal_error(err_t code, const std::string& message);
    // Records the error key (and, for the codes that carry them, the details) at the result
    // level and throws the exception that carries the document when JSON output is on.
    [[noreturn]] void throw_exception(err_t code, const std::string& message);

    // The "test.common.url" capability: destination, port and protocol.
    void apply_url(const std::string& key, const std::string& url);

private:
    // Set when the trace had to be stopped at the run's deadline: reported as a time-out.
    bool tool_stopped_ = false;

    void resolve_destination();
    std::unique_ptr<Ping::Wrapper> make_additional_ping() const;
    // One trace with its additional ping; true when it is to be tried again as plain TCP.
    bool trace_attempt(std::string& trace_text, std::string& ping_text);
    // Scans a failed trace's output; true when the run falls back to plain TCP.
    bool scan_failure(const std::string& output, int status, bool fall_back_possible);
    void fall_back(const std::string& message);
};

}  // namespace Network_tools::Traceroute
