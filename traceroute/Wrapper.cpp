// The traceroute wrapper's life: its constructors and destructor, its two error exits, the
// texts it echoes and the input check that completes the destination.

#include "traceroute/Wrapper.hpp"

#include "traceroute/TraceTexts.hpp"
#include "ping/Texts.hpp"
#include "wrapper/Program.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <thread>

namespace Network_tools::Traceroute {

namespace {

std::string str(std::string_view text) { return std::string(text); }

}  // namespace

Wrapper::Wrapper(int argc, char** argv, Logger& logger_, const std::string& tool_dir)
    : Network_tools::Wrapper(logger_), parameters(tool_dir) {
    // A null argv or a zero count ends at once with the missing-host error, before any option is
    // read.
    if (argv == nullptr || argc < 1) {
        throw_fatal_error(err_t::missing_host, str(texts::missing_destination));
    }
    // Help and version leave the constructor as an exception. The host name is recorded first, and
    // the request is thrown again with the same text.
    try {
        handle_input(argc, argv);
    } catch (const help_or_version& request) {
        // Help and version are printed as they are, also with JSON output on.
        add_min_options();
        throw help_or_version(request.what());
    }
    add_min_options();
}

Wrapper::Wrapper(Logger& logger_, const std::string& tool_dir, std::streambuf* input)
    : Network_tools::Wrapper(logger_), parameters(tool_dir) {
    // A request in JSON always gets its answer in JSON.
    parameters.JSON_output = true;
    // Unlike the other two constructors, this one does not call add_min_options itself.
    handle_stdin(input);
}

Wrapper::Wrapper(Logger& logger_, const Parameters& prepared)
    : Network_tools::Wrapper(logger_), parameters(prepared) {
    add_min_options();
}

// Resets the two pings first and the two nested traces after them. Implicit member destruction
// would run in the reverse order.
Wrapper::~Wrapper() {
    additional_ping.reset();
    previous_additional_ping.reset();
    strict_match_run.reset();
    loose_match_run.reset();
}

void Wrapper::throw_fatal_error(err_t code, const std::string& message) {
    // The error key is added in parentheses, as in "message (key)".
    Network_tools::Wrapper::throw_fatal_error(message + " (" + err_to_string(code) + ")");
}

void Wrapper::throw_exception(err_t code, const std::string& message) {
    // Only these four codes also store the message as error details in the result; every code is
    // then thrown with its number and key.
    switch (code) {
        case err_t::destination_unreachable:
        case err_t::address_failure:
        case err_t::network_unreachable:
        case err_t::destination_unrecognized:
            test_result.add_other_data(str(texts::key_error_details), message, 0, -1);
            break;
        default: break;
    }
    Network_tools::Wrapper::throw_exception(static_cast<int>(code), err_to_string(code), message,
                                            parameters.JSON_output, 0, -1);
}

std::string Wrapper::help_message() const {
    return str(texts::help_first_line) + program().usage_name + str(texts::help_after_usage_name);
}

std::string Wrapper::version_message() const {
    const std::string executable = parameters.get_native_tool_executable();
    // The native tool's own version is appended, obtained from its executable and the ping version
    // command.
    return str(texts::version_prefix) + str(texts::version) + str(texts::version_for_linux) +
           native_tool_version(executable, executable + std::string(Ping::texts::version_command));
}

void Wrapper::add_min_options() {
    // Without a given host, no host name is written to the result.
    if (!parameters.given_host.empty()) {
        test_result.add_other_data(str(texts::key_host_name), parameters.given_host, 0, -1);
    }
}

std::string Wrapper::get_capability_related_to_setting(const std::string& setting) const {
    // A linear search over the related-capabilities table; a setting without an entry gives an
    // empty string.
    for (const auto& [setting_name, capability] : texts::related_capabilities) {
        if (setting == setting_name) {
            return str(capability);
        }
    }
    return std::string();
}

std::string Wrapper::destination_unreachable_details(const std::string& code) const {
    return Ping::unreachable_details(code);
}

void Wrapper::input_sanity_check() {
    // Discovery can run with no destination at all. It supplies the default host, copies it into
    // given_host, and uses ICMP unless a protocol was chosen. Outside discovery, an empty host is
    // fatal.
    if (parameters.loose_match_discovery) {
        if (parameters.host.empty()) {
            parameters.host = str(texts::default_destination_host);
            logger->write(level_t::notice, str(texts::tag_input_change),
                          str(texts::default_destination_used) + parameters.host);
        }
        if (parameters.given_host.empty()) {
            parameters.given_host = parameters.host;
        }
        parameters.set_protocol(parameters.protocol != protocol_t::unset ? parameters.protocol : protocol_t::icmp);
    } else if (parameters.host.empty()) {
        throw_fatal_error(err_t::missing_host, str(texts::missing_destination));
    }
    // A protocol still unset at this point is fatal, so every later step can rely on one being
    // chosen.
    if (parameters.protocol == protocol_t::unset) {
        throw_fatal_error(err_t::trace_mode_not_specified, str(texts::missing_protocol));
    }

    const std::string& host = parameters.host;
    // The buffer is sized for an IPv6 address, which is large enough for both inet_pton calls.
    unsigned char buffer[sizeof(in6_addr)];
    // A literal address needs no resolution. An IPv4 literal with IPv6 requested falls back to
    // IPv4. An IPv6 literal without IPv6 is an address failure.
    if (::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1) {
        const IP::Address address(host);
        if (parameters.use_IPv6 && address.family == AF_INET) {
            logger->write(level_t::info, str(texts::tag_info),
                          str(texts::fall_back_triggered) + host + str(texts::host_in_IPv4));
            parameters.use_IPv6 = false;
        } else if (!parameters.use_IPv6 && address.family == AF_INET6) {
            throw_exception(err_t::address_failure, str(texts::family_not_supported));
        }
        return;
    }
    resolve_destination();
}

void Wrapper::resolve_destination() {
    std::string& host = parameters.host;
    // force_OS_behavior takes precedence over use_IPv6 when choosing the resolution strategy.
    const resolution_strategy_t strategy = parameters.force_OS_behavior ? resolution_strategy_t::any
                                           : parameters.use_IPv6        ? resolution_strategy_t::ipv6_then_ipv4
                                                                        : resolution_strategy_t::ipv4;
    // Discovery runs unattended towards a default destination: it gets a few chances.
    const int attempts = parameters.loose_match_discovery ? 3 : 1;
    // The wait doubles after each failure: with 3 attempts the waits are 1 s and then 2 s, and no
    // wait follows the last attempt.
    int wait_seconds = 1;
    for (int attempt = 1;; ++attempt) {
        const IP::Address address = resolve_host(host, strategy);
        // A family of 0 marks a failed resolution.
        if (address.family != 0) {
            if (parameters.use_IPv6 && address.family == AF_INET) {
                logger->write(level_t::info, str(texts::tag_info),
                              str(texts::fall_back_triggered) + host + str(texts::no_IPv6_address));
                parameters.use_IPv6 = false;
            }
            const std::string text = address.to_string();
            logger->write(level_t::notice, str(texts::tag_input_change),
                          str(texts::destination_resolved) + host + str(texts::resolved_as) + text);
            if (parameters.given_host.empty()) {
                parameters.given_host = text;
            }
            // The host becomes the textual address. given_host keeps the name the user gave, if
            // one was set.
            host = text;
            return;
        }
        const std::string failed = str(texts::resolution_attempt) + std::to_string(attempt) + str(texts::failed_for) + host;
        if (attempt < attempts) {
            logger->write(level_t::notice, str(texts::tag_resolution_failed),
                          failed + str(texts::retrying_in) + std::to_string(wait_seconds) + str(texts::seconds));
            std::this_thread::sleep_for(std::chrono::seconds(wait_seconds));
            wait_seconds *= 2;
            continue;
        }
        // After the last attempt, an ordinary run fails. Discovery goes on towards the fall-back
        // resolver address instead.
        if (!parameters.loose_match_discovery) {
            throw_exception(err_t::resolution_failed, str(texts::name_not_known_for) + host + "]");
        }
        logger->write(level_t::notice, str(texts::tag_resolution_failed),
                      failed + str(texts::falling_back_to) + str(texts::fall_back_resolver_address));
        if (parameters.given_host.empty()) {
            parameters.given_host = str(texts::fall_back_resolver_address);
        }
        host = str(texts::fall_back_resolver_address);
        return;
    }
}

}  // namespace Network_tools::Traceroute
