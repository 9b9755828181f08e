// The closing operations of the ping wrapper: the input check (with the resumption of saved
// partial results) and the run of the native tool with its failure scan and fall-back.

#include "ping/Format.hpp"
#include "ping/Texts.hpp"
#include "ping/Wrapper.hpp"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace Network_tools::Ping {

namespace {


// Copies a view into an owned std::string, so texts can be joined with operator+ and passed where
// a std::string is taken.
std::string str(std::string_view text) { return std::string(text); }

}  // namespace

// Checks run in order: a missing host or protocol is fatal and comes first. Then, for a run with
// probe spacing, saved results are restored, the probe limit is checked, and the document's room
// is checked. The address family is settled last. Restoring goes first because it can replace the
// probe count, the starting RTT and the host that the later steps judge.
void Wrapper::input_sanity_check() {
    if (parameters.host.empty()) {
        throw_fatal_error(err_t::missing_host, str(texts::missing_destination));
    }
    if (parameters.protocol == protocol_t::unset) {
        throw_fatal_error(err_t::trace_mode_not_specified, str(texts::missing_protocol));
    }
    // A saved document that cannot be read back is wrong input, like any other.
    converting_framework_errors(err_t::wrong_argument_value, [&] {
        // With a probe spacing of zero, nothing is restored and no probe limit applies; only the
        // address family is settled.
        if (parameters.probe_spacing != 0) {
            if (parameters.run_mode == 2) {
                // The saved missing-probe count goes in through force_set_probes, so the limit
                // below judges the restored count, not the requested one.
                restore_partial_results();
            }
            // The limit holds in every run mode: a request that forbids partial results, or a
            // saved state without its probe count, must not ask for more.
            if (parameters.probes > max_continuous_probes) {
                throw_exception(err_t::out_of_bounds_argument, str(texts::high_frequency_probes) +
                                                                   std::to_string(parameters.probes) +
                                                                   str(texts::over_the_limit) +
                                                                   std::to_string(max_continuous_probes));
            }
            if (parameters.run_mode == 2) {
                // This needs both the restored starting RTT and a probe count already known to be
                // within the limit.
                check_room_for_probes();
            }
        }
        // This runs after any restore, so a host address taken from the saved document is the one
        // whose family is settled.
        settle_address_family();
    });
}

// Each value found in the saved OtherData object is applied to the parameters and then removed
// from that object. A missing key only logs a warning. A value of the wrong type is refused as
// wrong_argument_value. A value a setter rejects is refused as out_of_bounds_argument.
void Wrapper::restore_partial_results() {
    // The lookup is repeated on every call instead of being kept, so each later lookup sees
    // OtherData as it stands after earlier removals.
    auto other_data = [this]() -> json::Value* {
        json::Value* step = test_result.retrieve_data_level_pointer(0, 0, -1);
        if (!step->IsObject()) {
            return nullptr;
        }
        auto member = step->FindMember("OtherData");
        return member != step->MemberEnd() && member->value.IsObject() ? &member->value : nullptr;
    };
    // Without an OtherData object, the run goes on with the parameters as given and only a warning
    // is logged.
    if (other_data() == nullptr) {
        logger->write(level_t::warning, str(texts::tag_warning), str(texts::missing_other_data));
        return;
    }
    // Finds a saved value; logs its absence. A value of another type than the one saved
    // documents hold is wrong input.
    auto saved = [&](std::string_view key, bool (json::Value::*is_type)() const,
                     const char* type) -> const json::Value* {
        json::Value* data = other_data();
        auto member = data->FindMember(rapidjson::StringRef(key.data(), key.size()));
        if (member == data->MemberEnd()) {
            logger->write(level_t::warning, str(texts::tag_warning), str(texts::missing_key) + str(key));
            return nullptr;
        }
        if (!(member->value.*is_type)()) {
            throw_exception(err_t::wrong_argument_value, str(texts::partial_result_prefix) + str(key) +
                                                             str(texts::supposed_to_be) + type + str(texts::and_not) +
                                                             type_names[member->value.GetType()]);
        }
        return &member->value;
    };
    // Applied values leave OtherData. The log line goes out at warning level under the info tag.
    auto restored = [&](std::string_view key, std::string_view log_text) {
        test_result.remove_other_data(str(key), 0, 0);
        logger->write(level_t::warning, str(texts::tag_info), str(log_text));
    };
    try {
        // Table of the four integer counters, each bound to its Parameters setter through a member
        // pointer. They are restored in table order.
        const struct {
            std::string_view key;
            void (Parameters::*setter)(int);
            std::string_view log_text;
        } counters[] = {
            {texts::key_missing_probes, &Parameters::force_set_probes, texts::restored_missing_probes},
            {texts::key_starting_rtt, &Parameters::set_starting_RTT, texts::restored_starting_rtt},
            {texts::key_timeout_count, &Parameters::set_timeout_count, texts::restored_timeout_count},
            {texts::key_unreachable_count, &Parameters::set_unreachable_count, texts::restored_unreachable_count},
        };
        for (const auto& counter : counters) {
            // An absent key returns null and the counter keeps its current value.
            if (const json::Value* value = saved(counter.key, &json::Value::IsInt, "Int")) {
                const int number = value->GetInt();
                (parameters.*counter.setter)(number);
                restored(counter.key, str(counter.log_text) + std::to_string(number));
            }
        }

        // IsNumber accepts integer and floating values alike; both are read through GetDouble.
        if (const json::Value* value = saved(texts::key_duration, &json::Value::IsNumber, "Number")) {
            const float duration = static_cast<float>(value->GetDouble());
            parameters.set_starting_duration(duration);
            restored(texts::key_duration, str(texts::restored_duration) + fixed6(duration));
            // The whole seconds already spent come off the overall time-out.
            const int spent = static_cast<int>(duration) / 1000;
            const int left = std::max(1, static_cast<int>(parameters.timeout) - spent);
            parameters.set_timeout(left, 1, 300);
            logger->write(level_t::warning, str(texts::tag_info), str(texts::timeout_modified) + std::to_string(left));
        }

        // The saved address replaces the given host before settle_address_family examines it.
        if (const json::Value* value = saved(texts::key_host_address, &json::Value::IsString, "String")) {
            parameters.host = value->GetString();
            restored(texts::key_host_address, str(texts::restored_address) + parameters.host);
        }
    } catch (const Network_tools::Parameters::exception& e) {
        // A saved value outside its limits is input outside its limits.
        throw_exception(err_t::out_of_bounds_argument, e.what());
    }
}

// The highest starting RTT allowed is max_entries minus the probe count. For example, with 10
// probes the starting RTT must lie between 0 and max_entries − 10.
void Wrapper::check_room_for_probes() {
    // The resumed run's metrics follow those already recorded, and the document holds a
    // bounded number of them: a saved starting RTT that leaves no room for the missing
    // probes is refused before anything is measured.
    try {
        Network_tools::Parameters::checked(texts::limit_starting_RTT, "", static_cast<int>(parameters.starting_RTT), 0,
                                           static_cast<int>(TestResult::max_entries - parameters.probes));
    } catch (const Network_tools::Parameters::exception& e) {
        throw_exception(err_t::out_of_bounds_argument, e.what());
    }
}

// A literal address is judged by its own family; a name is resolved only to learn its family. An
// IPv6 request for an IPv4 host falls back to IPv4, with a log line. An IPv4 request for an IPv6
// literal is refused.
void Wrapper::settle_address_family() {
    std::string& host = parameters.host;
    // The buffer is sized for in6_addr, which also holds an IPv4 address, so both inet_pton calls
    // can share it.
    unsigned char buffer[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1) {
        const IP::Address address(host);
        if (parameters.IPv6 && address.family == AF_INET) {
            logger->write(level_t::info, str(texts::tag_info),
                          str(texts::fall_back_triggered) + host + str(texts::host_in_IPv4));
            parameters.IPv6 = false;
        } else if (!parameters.IPv6 && address.family == AF_INET6) {
            throw_exception(err_t::address_failure, str(texts::family_not_supported));
        }
        return;
    }
    // force_OS_behavior lets any family through. Otherwise, an IPv6 request accepts IPv4 as a
    // second choice, and an IPv4 request accepts IPv4 only.
    const resolution_strategy_t strategy = parameters.force_OS_behavior ? resolution_strategy_t::any
                                           : parameters.IPv6            ? resolution_strategy_t::ipv6_then_ipv4
                                                                        : resolution_strategy_t::ipv4;
    // The tool resolves the name itself; only the family matters here.
    const IP::Address address = resolve_host(host, strategy);
    // A family of 0 means the resolution produced no address.
    if (address.family == 0) {
        throw_exception(err_t::resolution_failed, str(texts::name_not_known_for) + host + "]");
    }
    if (parameters.IPv6 && address.family == AF_INET) {
        logger->write(level_t::info, str(texts::tag_info),
                      str(texts::fall_back_triggered) + host + str(texts::no_IPv6_address));
        parameters.IPv6 = false;
    }
}

// The command line is rebuilt on every pass, because scan_failure may switch the protocol to tcp.
// start_time is taken once, before the loop, so it covers a fall-back pass too. Only the last
// pass's output is formatted.
std::string Wrapper::run() {
    return converting_framework_errors(err_t::internal_error, [&] {
        start_time = system_now();
        std::string output;
        bool again = true;
        while (again) {
            const std::string command = parameters.get_cmd_line();
            logger->write(level_t::info, str(texts::tag_native_input),
                          native_input_text(command, parameters.JSON_output));
            const std::string executable = parameters.get_native_tool_executable();
            const std::string problem = native_tool_problem(executable);
            if (!problem.empty()) {
                throw_fatal_error(err_t::missing_native_tools, problem);
            }
            // Once a fall-back has set the protocol to tcp, this is false on the next pass. The
            // loop therefore runs at most twice.
            const bool fall_back_permitted = parameters.protocol == protocol_t::tcp_in_session && parameters.fall_back;
            // The tool keeps the overall time-out itself; one that does not is stopped a
            // little later, and what it printed so far is the measurement.
            const int limit_seconds = parameters.timeout + tool_time_margin_seconds;
            // The deadline is the overall time-out plus tool_time_margin_seconds, counted on the
            // steady clock so that changes to the wall clock do not move it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
            int status = 0;
            bool started = false;
            int start_error = 0;
            // status, started and start_error are read after this call as its results;
            // tool_stopped_ tells whether the deadline cut the tool short.
            output = run_native_command(command, status, started, start_error, deadline, tool_stopped_);
            if (!started) {
                // Empty output would read as every probe lost: a tool that never ran measured nothing.
                throw_exception(err_t::missing_native_tools, str(texts::native_tool) + executable +
                                                                 str(texts::native_tool_not_started) +
                                                                 errno_text(start_error));
            }
            logger->write(level_t::info, str(texts::tag_native_output), output);
            if (tool_stopped_) {
                logger->write(level_t::warning, str(texts::tag_warning),
                              str(texts::tool_stopped) + std::to_string(limit_seconds) + str(texts::seconds_without_end));
            }
            // A zero status ends the loop. A non-zero status either throws inside scan_failure or
            // asks for one more pass with tcp.
            again = status != 0 && scan_failure(output, status, fall_back_permitted);
        }
        return parameters.JSON_output ? output_to_JSON(output) : pingify(output);
    });
}

// Known failure texts are looked for in a fixed order, and the first match decides. Missing
// privileges are fatal. Name, family and connect failures are ordinary errors. Output with none of
// these texts and no fall-back reason is an internal error carrying the exit status.
bool Wrapper::scan_failure(const std::string& output, int status, bool fall_back_permitted) {
    auto holds = [&](std::string_view text) { return output.find(text) != std::string::npos; };
    const std::string executable = parameters.get_native_tool_executable();
    if (holds(texts::tool_no_privileges)) {
        throw_fatal_error(err_t::missing_privileges, str(texts::missing_capabilities) + executable);
    }
    if (holds(texts::tool_permission_denied)) {
        throw_fatal_error(err_t::missing_privileges, str(texts::missing_permissions) + executable);
    }
    if (holds(texts::tool_name_unknown)) {
        throw_exception(err_t::resolution_failed, str(texts::name_not_known));
    }
    if (holds(texts::tool_family_for_hostname) || holds(texts::tool_family_by_protocol)) {
        throw_exception(err_t::address_failure, str(texts::family_not_supported));
    }
    // The message is the connect line without its newline. For example, with the text at offset 40
    // and the newline at 70, it is 30 characters long; with no newline, it runs to the end of the
    // output.
    if (auto connect = output.find(texts::tool_connect); connect != std::string::npos) {
        auto end = output.find('\n', connect);
        throw_exception(err_t::network_unreachable,
                        output.substr(connect, end == std::string::npos ? std::string::npos : end - connect));
    }
    const fall_back_reason_t reason = find_fall_back_reason(output);
    if (reason == fall_back_reason_t::none) {
        throw_internal_error(str(texts::native_tool_returned) + std::to_string(status));
    }
    // The reason is recorded before the permission check, so it is set even when no retry follows.
    fall_back_reason = reason;
    if (!fall_back_permitted) {
        return false;
    }
    // Returning true after this change sends run() into one more pass with the plain tcp protocol.
    parameters.protocol = protocol_t::tcp;
    logger->write(level_t::info, str(texts::tag_input_change),
                  str(texts::fall_back_because) + fall_back_reason_to_string(reason));
    return true;
}

}  // namespace Network_tools::Ping
