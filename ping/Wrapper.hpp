#pragma once

// The ping wrapper: one ping measurement through the native probing tool in ping mode.
// Built by the ping program from its command line or its standard-input JSON document, and
// by the traceroute wrapper and the namewalk ping diagnostics from prepared parameters, on
// which they call run() alone.

#include "ping/Errors.hpp"
#include "ping/FallBackReason.hpp"
#include "ping/Parameters.hpp"
#include "wrapper/Wrapper.hpp"

#include <streambuf>
#include <string>

namespace Network_tools::Ping {

// The text of an ICMP unreachable code as the tool prints it after "!"; std::invalid_argument
// for a code that is neither a known letter nor a decimal number. The trace parser reads the
// same codes.
std::string unreachable_details(const std::string& code);

class Wrapper : public Network_tools::Wrapper {
public:
    // The most probes of a continuous ping, whatever the spacing and the interval ask for.
    static constexpr std::uint32_t max_continuous_probes = 1000;
    // Seconds the tool may run beyond the overall time-out before it is stopped; the trace
    // gives its own tool the same margin.
    static constexpr int tool_time_margin_seconds = 5;

    Parameters parameters;
    fall_back_reason_t fall_back_reason = fall_back_reason_t::none;
    err_t error = err_t::none;

    // From the command line; help and version leave as help_or_version.
    Wrapper(int argc, char** argv, Logger& logger, const std::string& tool_dir);
    // From one line of JSON read from `input`; JSON output is always on.
    Wrapper(Logger& logger, const std::string& tool_dir, std::streambuf* input);
    // From a prepared parameter set, without input handling: only run() is meant to follow.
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
    // The tool's text in the form of the system's ping.
    std::string pingify(const std::string& text) const;

    // "Fatal error: " + message + " (" + key + ")" on standard error, status 1.
    [[noreturn]] static void throw_fatal_error(err_t code, const std::string& message);
    // Records the error key (and, for the codes that carry them, the details) at step 0 of
    // result 0 and throws the exception that carries the document when JSON output is on.
    [[noreturn]] void throw_exception(err_t code, const std::string& message);

    // Pieces of the JSON input.
    void apply_url(const std::string& key, const std::string& url);
    // Replaces the document with the one a packet-loss check run saved; the run resumes it.
    void resume_from_monitor_state(const std::string& state);
    // Packet-loss check run or normal run; a run that resumes or forbids partial results stays so.
    void set_debug_on_error(bool on);

private:
    // Runs `body`; a framework error (code 0) escaping it becomes the ping error `code`.
    template <typename Body>
    auto converting_framework_errors(err_t code, Body&& body) -> decltype(body());

    void restore_partial_results();
    void check_room_for_probes();
    void settle_address_family();
    // Scans a failed run's output; true when the run is to be tried again as plain TCP.
    bool scan_failure(const std::string& output, int status, bool fall_back_permitted);

    // The last run's tool did not end by itself in time and was stopped.
    bool tool_stopped_ = false;
};

}  // namespace Network_tools::Ping

namespace Network_tools::Ping {

template <typename Body>
auto Wrapper::converting_framework_errors(err_t code, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const help_or_version&) {
        throw;
    } catch (const exception& e) {
        // Code 0 belongs to help and version texts at the entry point; the framework's own
        // failures (addresses, URLs, documents, durations) must become ping errors first.
        if (e.error_code() != 0) {
            throw;
        }
        throw_exception(code, e.what());
    }
}

}  // namespace Network_tools::Ping
