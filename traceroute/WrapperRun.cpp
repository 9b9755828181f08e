// The trace run: the native tool in trace mode with the additional ping beside it, the scan
// of a failed trace, and the fall-back from in-session TCP to plain TCP.

#include "traceroute/TraceTexts.hpp"
#include "traceroute/Wrapper.hpp"

#include "ping/Texts.hpp"

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace Network_tools::Traceroute {

namespace {

std::string str(std::string_view text) { return std::string(text); }

}  // namespace

std::string Wrapper::run() {
    const std::string executable = parameters.get_native_tool_executable();
    const std::string problem = native_tool_problem(executable);
    if (!problem.empty()) {
        throw_fatal_error(err_t::missing_native_tools, problem);
    }
    if (parameters.loose_match_discovery) {
        return loose_match_discovery();
    }
    start_time = system_now();
    std::string trace_text;
    std::string ping_text;
    // A second attempt runs with plain TCP, which cannot fall back again.
    if (trace_attempt(trace_text, ping_text)) {
        trace_attempt(trace_text, ping_text);
    }
    return parameters.JSON_output ? output_to_JSON(trace_text) : trace_text + ping_text;
}

bool Wrapper::trace_attempt(std::string& trace_text, std::string& ping_text) {
    const std::string command = parameters.get_cmd_line();
    logger->write(level_t::info, str(texts::tag_native_input), native_input_text(command, parameters.JSON_output));
    const bool fall_back_possible =
        parameters.protocol == protocol_t::tcp_in_session && parameters.in_session_fall_back;
    // The tool keeps its own time-out; one that does not is stopped a little later.
    const int limit_seconds = parameters.timeout + Ping::Wrapper::tool_time_margin_seconds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);

    errno = 0;
    pipe_handle trace = launch_command(command, pipes);
    if (!trace) {
        // Nothing to read: an empty trace would pass for a destination that never answered.
        const int number = errno;
        logger->write(level_t::warning, str(texts::tag_warning), "FILE* was nullptr. Error: " + errno_text(number));
        throw_exception(err_t::missing_native_tools, str(texts::native_tool) + parameters.get_native_tool_executable() +
                                                         str(texts::native_tool_not_started) + errno_text(number));
    }

    ping_text.clear();
    fall_back_reason_t ping_reason = fall_back_reason_t::none;
    if (parameters.run_additional_pings && parameters.additional_ping_probes != 0) {
        if (!additional_ping) {
            additional_ping = make_additional_ping();
        }
        if (parameters.MTU_discovery) {
            // Let the trace's first full-size probes leave before the ping's.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        try {
            ping_text = additional_ping->run();
        } catch (const exception& e) {
            // The trace still running is stopped as `trace` goes out of scope.
            logger->write(level_t::warning, str(texts::tag_warning), str(texts::additional_ping_exception) + e.what());
            throw;
        }
        ping_reason = additional_ping->fall_back_reason;
    }

    int status = 0;
    bool stopped = false;
    try {
        trace_text = parse_bash_command_output_until(std::move(trace), status, deadline, stopped);
    } catch (const tool_output_overflow& e) {
        // A trace that writes without end (the tool stopped by now) gives nothing usable.
        throw_exception(err_t::internal_error, e.what());
    }
    if (stopped) {
        logger->write(level_t::warning, str(texts::tag_warning),
                      str(Ping::texts::tool_stopped) + std::to_string(limit_seconds) +
                          str(Ping::texts::seconds_without_end));
    }
    logger->write(level_t::info, str(texts::tag_native_output), trace_text);
    if (stopped) {
        tool_stopped_ = true;
        return false;
    }
    if (status != 0) {
        return scan_failure(trace_text, status, fall_back_possible);
    }
    if (ping_reason != fall_back_reason_t::none && fall_back_possible) {
        fall_back_reason = ping_reason;
        fall_back(str(texts::fall_back_because_ping) + fall_back_reason_to_string(ping_reason));
        return true;
    }
    return false;
}

bool Wrapper::scan_failure(const std::string& output, int status, bool fall_back_possible) {
    namespace tool = Ping::texts;
    auto holds = [&](std::string_view text) { return output.find(text) != std::string::npos; };
    const std::string executable = parameters.get_native_tool_executable();
    if (holds(tool::tool_no_privileges)) {
        throw_fatal_error(err_t::missing_privileges, str(texts::missing_capabilities) + executable);
    }
    if (holds(tool::tool_permission_denied)) {
        throw_fatal_error(err_t::missing_privileges, str(texts::missing_permissions) + executable);
    }
    if (holds(tool::tool_name_unknown)) {
        throw_exception(err_t::resolution_failed, str(texts::name_not_known));
    }
    if (holds(tool::tool_family_for_hostname) || holds(tool::tool_family_by_protocol)) {
        throw_exception(err_t::address_failure, str(texts::family_not_supported));
    }
    const fall_back_reason_t reason = find_fall_back_reason(output);
    if (reason != fall_back_reason_t::none) {
        fall_back_reason = reason;
        if (!fall_back_possible) {
            return false;
        }
        fall_back(str(texts::fall_back_because) + fall_back_reason_to_string(reason));
        return true;
    }
    if (auto connect = output.find(tool::tool_connect); connect != std::string::npos) {
        auto end = output.find('\n', connect);
        throw_exception(err_t::network_unreachable,
                        output.substr(connect, end == std::string::npos ? std::string::npos : end - connect));
    }
    throw_internal_error(str(texts::native_tool_returned) + std::to_string(status));
}

void Wrapper::fall_back(const std::string& message) {
    parameters.protocol = protocol_t::tcp;
    // The next attempt pings with TCP through a new wrapper; the first stays owned.
    std::swap(additional_ping, previous_additional_ping);
    logger->write(level_t::info, str(texts::tag_input_change), message);
}

std::unique_ptr<Ping::Wrapper> Wrapper::make_additional_ping() const {
    Ping::Parameters ping(parameters.tool_dir);
    // The ping lives inside this test: it gets the test's time-out, not a fixed one of its own.
    ping.timeout = parameters.timeout;
    ping.JSON_output = parameters.JSON_output;
    ping.run_mode = 1;
    ping.host = parameters.host;
    ping.set_protocol(parameters.protocol);
    ping.IPv6 = parameters.use_IPv6;
    ping.TTL = 128;
    ping.set_probes(parameters.additional_ping_probes);
    if (parameters.additional_ping_probe_spacing != 0 && !parameters.additional_pings_sequential) {
        // Without an interval the spacing does not recompute the probe count.
        ping.high_frequency_interval = 0;
        ping.set_probe_spacing(parameters.additional_ping_probe_spacing);
    }
    ping.set_probe_timeout(parameters.probe_timeout);
    if (parameters.port != 0) {
        ping.set_port(parameters.port);
    }
    ping.packet_loss_threshold = 100;
    ping.packet_loss_window_length = 5000;
    ping.sim_probes = 1;
    // The ping only reports its reason; the trace decides whether to fall back.
    ping.fall_back = false;
    ping.loose_match = parameters.loose_match;
    ping.set_here_factor(parameters.here_factor);
    ping.set_near_factor(parameters.near_factor);
    // The ping stops its own tool at its time-out and margin and reports that as its time-out.
    return std::make_unique<Ping::Wrapper>(*logger, ping);
}

}  // namespace Network_tools::Traceroute
