// Input of the ping wrapper: the command line, the capabilities and settings of the JSON
// document, the test URL and the resumption from a saved monitor state.

#include "ping/Texts.hpp"
#include "ping/Wrapper.hpp"

#include "wrapper/OptionScanner.hpp"

#include <getopt.h>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace Network_tools::Ping {

namespace {

using json::Value;

// "-" first: arguments that are no options come back in their place (as 1), so that they may
// stand anywhere and every element the scanner reads is known; ":" next: a missing value
// comes back as ':' instead of being printed by the scanner.
constexpr const char* short_options = "-:6Cde:fF:hiIjlL:n:N:op:P:q:Q:TUvVw:W:X:z:";

// Each long name returns the same letter as its short form, so one switch serves both spellings;
// the all-null entry ends the table, as getopt_long requires.
const option long_options[] = {
    {"6", no_argument, nullptr, '6'},
    {"quic", no_argument, nullptr, 'C'},
    {"debug", no_argument, nullptr, 'd'},
    {"here", required_argument, nullptr, 'e'},
    {"no-in-session-fall-back", no_argument, nullptr, 'f'},
    {"high-frequency-interval", required_argument, nullptr, 'F'},
    {"help", no_argument, nullptr, 'h'},
    {"icmp", no_argument, nullptr, 'I'},
    {"in-session-tcp", no_argument, nullptr, 'i'},
    {"json", no_argument, nullptr, 'j'},
    {"loose-match", no_argument, nullptr, 'l'},
    {"ttl", required_argument, nullptr, 'L'},
    {"near", required_argument, nullptr, 'n'},
    {"sim-queries", required_argument, nullptr, 'N'},
    {"force-os-behavior", no_argument, nullptr, 'o'},
    {"port", required_argument, nullptr, 'p'},
    {"packet-loss-threshold", required_argument, nullptr, 'P'},
    {"packet-loss-window-length", required_argument, nullptr, 'W'},
    {"probes", required_argument, nullptr, 'q'},
    {"timeout", required_argument, nullptr, 'Q'},
    {"tcp", no_argument, nullptr, 'T'},
    {"udp", no_argument, nullptr, 'U'},
    {"packet-loss-threshold-violation-check", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"probe-timeout", required_argument, nullptr, 'w'},
    {"test-id", required_argument, nullptr, 'X'},
    {"probe-spacing", required_argument, nullptr, 'z'},
    {nullptr, 0, nullptr, 0},
};

// "Capability KEY is supposed to be Int and not String" and the like.
std::string type_error(std::string_view prefix, const std::string& key, const char* expected, const Value& value) {
    // The expected type name is whatever message the rule's std::invalid_argument carried, and the
    // actual type name is looked up in type_names by the value's JSON type, so the message shows
    // both the wanted and the given type.
    return std::string(prefix) + key + std::string(texts::supposed_to_be) + expected + std::string(texts::and_not) +
           type_names[value.GetType()];
}

// Built from pointer and length rather than as a C string, so a member name with an embedded NUL
// is kept whole.
std::string key_of(const Value::Member& member) {
    return std::string(member.name.GetString(), member.name.GetStringLength());
}

// A saved document reaches the import as one quoted word: its strings may hold blanks
// ("Host unreachable"), and an unquoted word would end at the first of them. A state that
// already comes quoted is passed as it is.
std::string importable(const std::string& state) {
    // Leading blanks are skipped before looking for the quote, so a state that begins with a few
    // blanks and then a quote still counts as quoted; anything else, including an empty string, is
    // wrapped, e.g. {"a": "b c"} becomes "{\"a\": \"b c\"}" with the inner quotes escaped by
    // std::quoted.
    auto first = state.find_first_not_of(" \t\n\v\f\r");
    if (first != std::string::npos && state[first] == '"') {
        return state;
    }
    std::ostringstream quoted;
    quoted << std::quoted(state);
    return quoted.str();
}

// Maps one JSON member key to the function that stores its value in the wrapper; handle_option and
// handle_setting read a std::invalid_argument thrown from a rule as a type mismatch and a
// Parameters::exception as a value out of bounds.
struct input_rule {
    std::string_view key;
    void (*apply)(Wrapper&, const Value&);
};

// Keys accepted in the capabilities object; the three rules with empty bodies accept their key
// without effect, so it is not warned about as unrecognized. The monitor state rule may replace
// the whole result document, and the URL rule fails if a host is already set.
const input_rule capability_rules[] = {
    {texts::cap_multi_test_node_id,
     [](Wrapper& w, const Value& v) {
         // The node id goes into the result document at result 0, step 0, the same place
         // output_to_JSON writes its step data.
         w.test_result.add_other_data(std::string(texts::cap_multi_test_node_id), GetInt(v), 0, 0);
     }},
    {texts::cap_test_id, [](Wrapper& w, const Value& v) { w.logger->test_id = GetString(v); }},
    {texts::cap_max_step_time, [](Wrapper& w, const Value& v) { w.parameters.set_timeout(GetInt(v), 1, 300); }},
    {texts::cap_debug_on_error, [](Wrapper& w, const Value& v) { w.set_debug_on_error(GetBool(v)); }},
    {texts::cap_monitor_state, [](Wrapper& w, const Value& v) { w.resume_from_monitor_state(GetString(v)); }},
    {texts::cap_continuous_ping_spacing, [](Wrapper& w, const Value& v) { w.parameters.set_probe_spacing(GetInt(v)); }},
    {texts::cap_url, [](Wrapper& w, const Value& v) { w.apply_url(std::string(texts::cap_url), GetString(v)); }},
    {texts::cap_use_ipv6, [](Wrapper& w, const Value& v) { w.parameters.IPv6 = GetBool(v); }},
    {texts::cap_actual_runtime, [](Wrapper&, const Value&) {}},
    {texts::cap_ignore_file_size_limits, [](Wrapper&, const Value&) {}},
    {texts::cap_max_downloads_bytes, [](Wrapper&, const Value&) {}},
};

// Keys accepted in the settings object; several have the same effect as a command-line option,
// e.g. debug mode gives threshold 1 like -d, and the timeout uses the same 1 and 300 arguments as
// --timeout.
const input_rule setting_rules[] = {
    {texts::set_probes, [](Wrapper& w, const Value& v) { w.parameters.set_probes(GetInt(v)); }},
    {texts::set_debug_mode_on, [](Wrapper& w, const Value& v) { w.logger->threshold = GetBool(v) ? 1 : 2; }},
    {texts::set_here_factor, [](Wrapper& w, const Value& v) { w.parameters.set_here_factor(GetInt(v)); }},
    {texts::set_loose_match, [](Wrapper& w, const Value& v) { w.parameters.loose_match = GetBool(v); }},
    {texts::set_near_factor, [](Wrapper& w, const Value& v) { w.parameters.set_near_factor(GetInt(v)); }},
    {texts::set_no_in_session_fall_back, [](Wrapper& w, const Value& v) { w.parameters.fall_back = !GetBool(v); }},
    {texts::set_packet_loss_threshold,
     [](Wrapper& w, const Value& v) { w.parameters.set_packet_loss_threshold(GetInt(v)); }},
    {texts::set_packet_loss_window_length,
     [](Wrapper& w, const Value& v) { w.parameters.set_packet_loss_window_length(GetInt(v)); }},
    {texts::set_debug_on_error, [](Wrapper& w, const Value& v) { w.set_debug_on_error(GetBool(v)); }},
    {texts::set_forbid_partial_results,
     [](Wrapper& w, const Value& v) {
         // False does nothing, so this setting can force run mode 2 but never undo it, whatever
         // came before.
         if (GetBool(v)) {
             w.parameters.run_mode = 2;
         }
     }},
    {texts::set_ttl, [](Wrapper& w, const Value& v) { w.parameters.set_TTL(GetInt(v)); }},
    {texts::set_sim_probes, [](Wrapper& w, const Value& v) { w.parameters.set_sim_probes(GetInt(v)); }},
    {texts::set_probe_spacing, [](Wrapper& w, const Value& v) { w.parameters.set_probe_spacing(GetInt(v)); }},
    {texts::set_probe_timeout, [](Wrapper& w, const Value& v) { w.parameters.set_probe_timeout(GetInt(v)); }},
    {texts::set_timeout, [](Wrapper& w, const Value& v) { w.parameters.set_timeout(GetInt(v), 1, 300); }},
    // True leaves names to the IPv6 rule, false resolves them as the system would.
    {texts::set_use_os_ip_version, [](Wrapper& w, const Value& v) { w.parameters.force_OS_behavior = !GetBool(v); }},
};

// Linear search in table order; the first rule whose key is exactly equal wins, and nullptr means
// the key is unknown. N is deduced from the array, so the same code serves both tables.
template <std::size_t N>
const input_rule* find_rule(const input_rule (&rules)[N], const std::string& key) {
    for (const auto& rule : rules) {
        if (rule.key == key) {
            return &rule;
        }
    }
    return nullptr;
}

}  // namespace

// Options are applied in command-line order, so a later one overrides an earlier one (-T -U ends
// as UDP). Words that are not options are collected and checked after the loop, because exactly
// one destination must be given wherever it stands.
void Wrapper::handle_input(int argc, char** argv) {
    // Set before the scan so that -d, wherever it appears, can lower it to 1.
    logger->threshold = 5;
    Option_scanner scanner(argc, argv, short_options, long_options);
    std::vector<std::string> arguments;
    int letter;
    while ((letter = scanner.next()) != -1) {
        if (letter == 1) {
            arguments.emplace_back(scanner.value());
            continue;
        }
        // The name is kept apart from the value because the catch clauses below use it in their
        // messages after the value has failed to parse.
        const std::string name = scanner.name();
        const char* optarg = scanner.value();
        // Reported by the scanner thanks to the leading ':' in short_options, so the message is
        // ours rather than getopt's.
        if (letter == ':') {
            throw_fatal_error(err_t::missing_argument_value, std::string(texts::option_prefix) + scanner.element() +
                                                                 std::string(texts::option_requires_argument));
        }
        if (letter == '?') {
            throw_fatal_error(err_t::unrecognized_argument,
                              std::string(texts::unrecognized_option) + scanner.element());
        }
        // Deferred so that options without a value never parse one, and called only inside the try
        // so its exceptions reach the catch clauses below.
        auto number = [&] { return retrieve_int_option(name, optarg); };
        try {
            switch (letter) {
                case '6': parameters.IPv6 = true; break;
                case 'C': parameters.set_protocol(protocol_t::quic); break;
                case 'd': logger->threshold = 1; break;
                case 'e': parameters.set_here_factor(number()); break;
                case 'f': parameters.fall_back = false; break;
                case 'F': parameters.set_high_frequency_interval(number()); break;
                // Help and version end parsing at once by throwing, so options after them are not
                // read.
                case 'h': throw help_or_version(help_message());
                case 'I': parameters.set_protocol(protocol_t::icmp); break;
                case 'i': parameters.set_protocol(protocol_t::tcp_in_session); break;
                case 'j': parameters.JSON_output = true; break;
                case 'l': parameters.loose_match = true; break;
                case 'L': parameters.set_TTL(number()); break;
                case 'n': parameters.set_near_factor(number()); break;
                case 'N': parameters.set_sim_probes(number()); break;
                case 'o': parameters.force_OS_behavior = true; break;
                case 'p': parameters.set_port(number()); break;
                case 'P': parameters.set_packet_loss_threshold(number()); break;
                case 'q': parameters.set_probes(number()); break;
                case 'Q': parameters.set_timeout(number(), 1, 300); break;
                case 'T': parameters.protocol = protocol_t::tcp; break;
                case 'U': parameters.protocol = protocol_t::udp; break;
                case 'v': set_debug_on_error(true); break;
                case 'V': throw help_or_version(version_message());
                case 'w': parameters.set_probe_timeout(number()); break;
                case 'W': parameters.set_packet_loss_window_length(number()); break;
                case 'X': logger->test_id = retrieve_string_option(name, optarg); break;
                case 'z': parameters.set_probe_spacing(number()); break;
                default: break;
            }
        } catch (const std::length_error&) {
            // A std::length_error from reading the value is treated as an option given without its
            // value.
            throw_fatal_error(err_t::missing_argument_value,
                              std::string(texts::option_prefix) + name + std::string(texts::option_requires_argument));
        } catch (const std::invalid_argument&) {
            throw_fatal_error(err_t::wrong_argument_value,
                              std::string(texts::option_prefix) + name + std::string(texts::option_invalid));
        } catch (const Network_tools::Parameters::exception& e) {
            // A setter's own range message is passed on unchanged as the error text.
            throw_fatal_error(err_t::out_of_bounds_argument, e.what());
        }
    }
    // After "--" the scanner leaves the rest to us.
    for (auto& rest : scanner.remaining()) {
        arguments.push_back(std::move(rest));
    }

    // A destination is required; with two words, e.g. "ping a b", the run fails as a duplicate
    // host naming the first of them.
    if (arguments.empty()) {
        throw_fatal_error(err_t::missing_host, std::string(texts::missing_destination));
    }
    if (arguments.size() > 1) {
        throw_fatal_error(err_t::duplicate_host, std::string(texts::duplicate_destination) + parameters.host +
                                                     std::string(texts::duplicate_while_parsing) + arguments.front() +
                                                     "]");
    }
    const std::string& destination = arguments.front();
    // Only the text before the first '/' is kept, e.g. "host/x" gives "host"; without a '/' find
    // returns npos and substr keeps the whole word.
    parameters.host = destination.substr(0, destination.find('/'));
}

// On gives run mode 0, off gives 1; run mode 2, set by a resumed monitor state or by forbidding
// partial results, is left as it is, so the order in which these inputs arrive cannot undo it.
void Wrapper::set_debug_on_error(bool on) {
    // A run that resumes saved results, or must not leave partial ones, stays so.
    if (parameters.run_mode != 2) {
        parameters.run_mode = on ? 0 : 1;
    }
}

// An unknown capability only logs a warning. Failures from a rule are raised through
// throw_exception, not throw_fatal_error as for settings, and the catch clauses turn type
// mismatches, range errors and framework errors into this tool's error codes.
void Wrapper::handle_option(json::Value::Member& member) {
    const std::string key = key_of(member);
    const input_rule* rule = find_rule(capability_rules, key);
    if (rule == nullptr) {
        logger->write(level_t::warning, std::string(texts::tag_warning),
                      std::string(texts::unrecognized_capability) + key);
        return;
    }
    try {
        rule->apply(*this, member.value);
    } catch (const std::invalid_argument& expected) {
        throw_exception(err_t::wrong_argument_value,
                        type_error(texts::capability_prefix, key, expected.what(), member.value));
    } catch (const Network_tools::Parameters::exception& e) {
        throw_exception(err_t::out_of_bounds_argument, e.what());
    } catch (const exception& e) {
        // Errors of this tool pass on; the framework's own (code 0: a URL that cannot be
        // split, a document that cannot be imported) become a wrong value of the capability.
        if (e.error_code() != 0) {
            // Rethrowing keeps this tool's own code, such as the duplicate host raised by
            // apply_url.
            throw;
        }
        throw_exception(err_t::wrong_argument_value, e.what());
    }
}

// Same lookup as handle_option, but a bad setting ends the run through throw_fatal_error, and
// framework exceptions from a rule are not converted here.
void Wrapper::handle_setting(json::Value::Member& member) {
    const std::string key = key_of(member);
    const input_rule* rule = find_rule(setting_rules, key);
    if (rule == nullptr) {
        logger->write(level_t::warning, std::string(texts::tag_warning),
                      std::string(texts::unrecognized_setting) + key);
        return;
    }
    try {
        rule->apply(*this, member.value);
    } catch (const std::invalid_argument& expected) {
        throw_fatal_error(err_t::wrong_argument_value,
                          type_error(texts::setting_prefix, key, expected.what(), member.value));
    } catch (const Network_tools::Parameters::exception& e) {
        throw_fatal_error(err_t::out_of_bounds_argument, e.what());
    }
}

// A host may be set only once, so a second URL, or a URL after a destination, fails as a duplicate
// host. A port of 0 or below from the URL leaves the configured port as it is.
void Wrapper::apply_url(const std::string& key, const std::string& url) {
    if (!parameters.host.empty()) {
        throw_exception(err_t::duplicate_host, std::string(texts::duplicate_url) + parameters.host +
                                                   std::string(texts::duplicate_url_and) + url + "]");
    }
    std::string scheme;
    std::string host;
    int port = 0;
    try {
        // A URL that cannot be split is reported with the capability key and the framework's own
        // message.
        retrieve_details_from_url(url, scheme, host, port);
    } catch (const exception& e) {
        throw_exception(err_t::wrong_argument_value,
                        std::string(texts::capability_prefix) + key + std::string(texts::malformed_url) + e.what());
    }
    if (port >= 1) {
        parameters.set_port(port);
    }
    parameters.host = host;
    // The scheme alone picks the protocol; UDP and TCP are assigned directly, the others go
    // through set_protocol, and an unknown scheme fails even though the host has already been
    // stored.
    if (scheme == texts::scheme_icmp) {
        parameters.set_protocol(protocol_t::icmp);
    } else if (scheme == texts::scheme_quic) {
        parameters.set_protocol(protocol_t::quic);
    } else if (scheme == texts::scheme_udp) {
        parameters.protocol = protocol_t::udp;
    } else if (scheme == texts::scheme_in_session_tcp) {
        parameters.set_protocol(protocol_t::tcp_in_session);
    } else if (scheme == texts::scheme_tcp) {
        parameters.protocol = protocol_t::tcp;
    } else {
        throw_exception(err_t::trace_mode_not_specified, std::string(texts::invalid_mode) + scheme +
                                                             std::string(texts::invalid_mode_in_url) + url + "]");
    }
}

// The current document first loses any earlier monitor state and error code, the keys
// output_to_JSON writes when it saves a state, so those keys come only from the imported text.
void Wrapper::resume_from_monitor_state(const std::string& state) {
    test_result.remove_other_data(std::string(texts::key_monitor_state), 0, -1);
    test_result.remove_other_data(std::string(texts::key_error_code), 0, -1);
    std::string text = importable(state);
    {
        // Tried on a scratch document first: a failed import must leave the request's document
        // whole, and a saved document must take every value this run will write into it.
        TestResult trial(logger);
        // The trial import gets its own copy, so text reaches the real import unchanged whatever
        // the trial does with its argument.
        std::string copy = text;
        trial.import(copy);
        trial.add_other_data(std::string(texts::key_error_code), "", -1, -1);
        trial.add_other_data(std::string(texts::key_monitor_state), "", 0, -1);
        trial.add_other_data(std::string(texts::key_host_name), "", 0, 0);
        // Each metric already in the saved document must take an RTT value, as output_to_JSON
        // writes one per probe index from starting_RTT onwards.
        const std::uint32_t metrics = trial.get_metrics_count(0, 0);
        for (std::uint32_t index = 0; index < metrics; ++index) {
            trial.add_metric_data(std::string(texts::key_rtt), "", 0, 0, static_cast<int>(index));
        }
    }
    test_result.import(text);
    // Run mode 2 makes output_to_JSON fill every unreported probe as lost instead of saving a new
    // state, and set_debug_on_error leaves it in place.
    parameters.run_mode = 2;
}

}  // namespace Network_tools::Ping
