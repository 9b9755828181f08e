// Input of the traceroute wrapper: the command line, and the capabilities and settings of
// the JSON document with the test URL.

#include "traceroute/TraceTexts.hpp"
#include "traceroute/Wrapper.hpp"

#include "wrapper/OptionScanner.hpp"

#include <getopt.h>
#include <stdexcept>

namespace Network_tools::Traceroute {

namespace {

using json::Value;

std::string str(std::string_view text) { return std::string(text); }

// ":" first: a missing value comes back as ':' instead of being printed by the scanner.
// Operands may stand among the options; the scanner moves them behind.
constexpr const char* short_options = ":6a:ACde:E:fhH:iIjlm:n:N:op:Pq:Q:Rs:S:TuUVw:X:yz";

// Each long form maps to the letter of its short option, so both go through the same switch case.
// The all-null entry ends the table, as getopt_long requires.
const option long_options[] = {
    {"6", no_argument, nullptr, '6'},
    {"additional-pings", required_argument, nullptr, 'a'},
    {"additional-ping-probe-spacing", required_argument, nullptr, 's'},
    {"additional-ping-sequential", no_argument, nullptr, 'y'},
    {"acc-ecn", no_argument, nullptr, 'A'},
    {"quic", no_argument, nullptr, 'C'},
    {"debug", no_argument, nullptr, 'd'},
    {"here", required_argument, nullptr, 'e'},
    {"ecn", required_argument, nullptr, 'E'},
    {"no-in-session-fall-back", no_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"failures", required_argument, nullptr, 'H'},
    {"in-session-tcp", no_argument, nullptr, 'i'},
    {"icmp", no_argument, nullptr, 'I'},
    {"json", no_argument, nullptr, 'j'},
    {"loose-match", no_argument, nullptr, 'l'},
    {"loose-match-discovery", no_argument, nullptr, 'z'},
    {"max-hops", required_argument, nullptr, 'm'},
    {"near", required_argument, nullptr, 'n'},
    {"sim-queries", required_argument, nullptr, 'N'},
    {"force-os-behavior", no_argument, nullptr, 'o'},
    {"port", required_argument, nullptr, 'p'},
    {"do-not-run-additional-pings", no_argument, nullptr, 'P'},
    {"probes-per-ttl", required_argument, nullptr, 'q'},
    {"timeout", required_argument, nullptr, 'Q'},
    {"no-resolve", no_argument, nullptr, 'R'},
    {"dscp", required_argument, nullptr, 'S'},
    {"tcp", no_argument, nullptr, 'T'},
    {"mtu", no_argument, nullptr, 'u'},
    {"udp", no_argument, nullptr, 'U'},
    {"version", no_argument, nullptr, 'V'},
    {"probe-timeout", required_argument, nullptr, 'w'},
    {"test-id", required_argument, nullptr, 'X'},
    {nullptr, 0, nullptr, 0},
};

// "Capability KEY is supposed to be Int and not String" and the like.
std::string type_error(std::string_view prefix, const std::string& key, const char* expected, const Value& value) {
    // The wrong type is named by indexing type_names with the value's JSON type.
    return str(prefix) + key + str(texts::supposed_to_be) + expected + str(texts::and_not) +
           type_names[value.GetType()];
}

std::string key_of(const Value::Member& member) {
    // The name's length is passed explicitly, so the key is copied without relying on a
    // terminating null.
    return std::string(member.name.GetString(), member.name.GetStringLength());
}

// Captureless lambdas convert to the plain function pointer, which lets both tables be constant
// arrays.
struct input_rule {
    std::string_view key;
    void (*apply)(Wrapper&, const Value&);
};

// Keys that are accepted but have no effect; listing them keeps them from drawing the unknown-key
// warning.
void ignore(Wrapper&, const Value&) {}

// The Get helpers report a type mismatch as std::invalid_argument, whose text apply uses as the
// expected type name.
const input_rule capability_rules[] = {
    {texts::cap_acc_ecn, [](Wrapper& w, const Value& v) { w.parameters.acc_ECN = GetBool(v); }},
    {texts::cap_dscp, [](Wrapper& w, const Value& v) { w.parameters.set_DSCP(GetInt(v)); }},
    {texts::cap_no_additional_pings,
     [](Wrapper& w, const Value& v) { w.parameters.run_additional_pings = !GetBool(v); }},
    {texts::cap_ecn, [](Wrapper& w, const Value& v) { w.parameters.set_ECN(GetInt(v)); }},
    {texts::cap_max_hops_failures, [](Wrapper& w, const Value& v) { w.parameters.set_allowed_hop_failures(GetInt(v)); }},
    {texts::cap_multi_test_node_id,
     [](Wrapper& w, const Value& v) {
         // The node id goes to the result under the capability's own key instead of into the
         // parameters.
         w.test_result.add_other_data(str(texts::cap_multi_test_node_id), GetInt(v), 0, -1);
     }},
    {texts::cap_ping_attempts, [](Wrapper& w, const Value& v) { w.parameters.set_probes_per_TTL(GetInt(v)); }},
    {texts::cap_path_mtu_discovery, [](Wrapper& w, const Value& v) { w.parameters.MTU_discovery = GetBool(v); }},
    {texts::cap_test_id, [](Wrapper& w, const Value& v) { w.logger->test_id = GetString(v); }},
    {texts::cap_max_step_time, [](Wrapper& w, const Value& v) { w.parameters.set_timeout(GetInt(v), 1, 300); }},
    {texts::cap_url, [](Wrapper& w, const Value& v) { w.apply_url(str(texts::cap_url), GetString(v)); }},
    {texts::cap_use_ipv6, [](Wrapper& w, const Value& v) { w.parameters.use_IPv6 = GetBool(v); }},
    {texts::cap_actual_runtime, ignore},
    {texts::cap_disable_paris, ignore},
    {texts::cap_ignore_file_size_limits, ignore},
    {texts::cap_max_downloads_bytes, ignore},
};

// Settings share their setters with the capabilities, so both kinds of input are checked against
// the same limits.
const input_rule setting_rules[] = {
    {texts::set_acc_ecn, [](Wrapper& w, const Value& v) { w.parameters.acc_ECN = GetBool(v); }},
    {texts::set_additional_pings, [](Wrapper& w, const Value& v) { w.parameters.set_additional_ping_probes(GetInt(v)); }},
    {texts::set_additional_ping_probe_spacing,
     [](Wrapper& w, const Value& v) { w.parameters.set_additional_ping_probe_spacing(GetInt(v)); }},
    {texts::set_additional_ping_sequential,
     [](Wrapper& w, const Value& v) { w.parameters.additional_pings_sequential = GetBool(v); }},
    {texts::set_dscp, [](Wrapper& w, const Value& v) { w.parameters.set_DSCP(GetInt(v)); }},
    {texts::set_ecn, [](Wrapper& w, const Value& v) { w.parameters.set_ECN(GetInt(v)); }},
    {texts::set_debug_mode_on, [](Wrapper& w, const Value& v) { w.logger->threshold = GetBool(v) ? 1 : 2; }},
    {texts::set_here_factor, [](Wrapper& w, const Value& v) { w.parameters.set_here_factor(GetInt(v)); }},
    {texts::set_loose_match, [](Wrapper& w, const Value& v) { w.parameters.loose_match = GetBool(v); }},
    {texts::set_near_factor, [](Wrapper& w, const Value& v) { w.parameters.set_near_factor(GetInt(v)); }},
    {texts::set_no_in_session_fall_back,
     [](Wrapper& w, const Value& v) { w.parameters.in_session_fall_back = !GetBool(v); }},
    {texts::set_max_hops_failures, [](Wrapper& w, const Value& v) { w.parameters.set_allowed_hop_failures(GetInt(v)); }},
    {texts::set_max_hops, [](Wrapper& w, const Value& v) { w.parameters.set_max_hops(GetInt(v)); }},
    {texts::set_no_resolve, [](Wrapper& w, const Value& v) { w.parameters.resolve_hop_names = !GetBool(v); }},
    {texts::set_probes, [](Wrapper& w, const Value& v) { w.parameters.set_probes_per_TTL(GetInt(v)); }},
    {texts::set_path_mtu_discovery, [](Wrapper& w, const Value& v) { w.parameters.MTU_discovery = GetBool(v); }},
    {texts::set_sim_probes, [](Wrapper& w, const Value& v) { w.parameters.set_sim_probes(GetInt(v)); }},
    {texts::set_hop_timeout, [](Wrapper& w, const Value& v) { w.parameters.set_probe_timeout(GetInt(v)); }},
    {texts::set_timeout, [](Wrapper& w, const Value& v) { w.parameters.set_timeout(GetInt(v), 1, 300); }},
    // True leaves names to the IPv6 rule, false resolves them as the system would.
    {texts::set_use_os_ip_version, [](Wrapper& w, const Value& v) { w.parameters.force_OS_behavior = !GetBool(v); }},
};

// Applies a member by its rule; a key without one only warns. A value of the wrong type and
// one outside its limits go to the two handlers, which raise the tool's error.
template <std::size_t N, typename OnType, typename OnRange>
void apply(Wrapper& w, const input_rule (&rules)[N], const json::Value::Member& member, std::string_view prefix,
           std::string_view unknown, OnType&& on_type, OnRange&& on_range) {
    const std::string key = key_of(member);
    // The first rule whose key matches is applied, and the loop stops there.
    for (const auto& rule : rules) {
        if (rule.key != key) {
            continue;
        }
        try {
            // Both handlers end in a throw, so the return below is reached only when the rule
            // applied without error.
            rule.apply(w, member.value);
        } catch (const std::invalid_argument& expected) {
            on_type(type_error(prefix, key, expected.what(), member.value));
        } catch (const Network_tools::Parameters::exception& e) {
            on_range(std::string(e.what()));
        }
        return;
    }
    // An unknown key is only logged as a warning, and the input goes on.
    w.logger->write(level_t::warning, str(texts::tag_warning), str(unknown) + key);
}

}  // namespace

void Wrapper::handle_input(int argc, char** argv) {
    // Set before the scan, so a later -d can lower it to 1.
    logger->threshold = 5;
    Option_scanner scanner(argc, argv, short_options, long_options);
    int letter;
    while ((letter = scanner.next()) != -1) {
        const std::string name = scanner.name();
        const char* optarg = scanner.value();
        // ':' means a required value was missing, thanks to the leading ':' in short_options.
        if (letter == ':') {
            throw_fatal_error(err_t::missing_argument_value,
                              str(texts::option_prefix) + scanner.element() + str(texts::option_requires_argument));
        }
        if (letter == '?') {
            throw_fatal_error(err_t::unrecognized_argument, str(texts::unrecognized_option) + scanner.element());
        }
        // The number is read only in the cases that need one. The catches below turn length_error
        // into a missing value, invalid_argument into a wrong value, and a limit exception into
        // out of bounds.
        auto number = [&] { return retrieve_int_option(name, optarg); };
        try {
            switch (letter) {
                case '6': parameters.use_IPv6 = true; break;
                case 'a': parameters.set_additional_ping_probes(number()); break;
                case 's': parameters.set_additional_ping_probe_spacing(number()); break;
                case 'y': parameters.additional_pings_sequential = true; break;
                case 'A': parameters.acc_ECN = true; break;
                case 'C': parameters.set_protocol(protocol_t::quic); break;
                case 'd': logger->threshold = 1; break;
                case 'e': parameters.set_here_factor(number()); break;
                case 'E': parameters.set_ECN(number()); break;
                case 'f': parameters.in_session_fall_back = false; break;
                // Help and version leave the scan at once; the constructor catches them.
                case 'h': throw help_or_version(help_message());
                case 'H': parameters.set_allowed_hop_failures(number()); break;
                case 'i': parameters.set_protocol(protocol_t::tcp_in_session); break;
                case 'I': parameters.set_protocol(protocol_t::icmp); break;
                case 'j': parameters.JSON_output = true; break;
                case 'l': parameters.loose_match = true; break;
                case 'z': parameters.loose_match_discovery = true; break;
                case 'm': parameters.set_max_hops(number()); break;
                case 'n': parameters.set_near_factor(number()); break;
                case 'N': parameters.set_sim_probes(number()); break;
                case 'o': parameters.force_OS_behavior = true; break;
                case 'p': parameters.set_port(number()); break;
                case 'P': parameters.run_additional_pings = false; break;
                case 'q': parameters.set_probes_per_TTL(number()); break;
                case 'Q': parameters.set_timeout(number(), 1, 300); break;
                case 'R': parameters.resolve_hop_names = false; break;
                case 'S': parameters.set_DSCP(number()); break;
                // T and U assign the protocol directly, while the other protocol options go
                // through set_protocol.
                case 'T': parameters.protocol = protocol_t::tcp; break;
                case 'u': parameters.MTU_discovery = true; break;
                case 'U': parameters.protocol = protocol_t::udp; break;
                case 'V': throw help_or_version(version_message());
                case 'w': parameters.set_probe_timeout(number()); break;
                case 'X': logger->test_id = retrieve_string_option(name, optarg); break;
                default: break;
            }
        } catch (const std::length_error&) {
            throw_fatal_error(err_t::missing_argument_value,
                              str(texts::option_prefix) + name + str(texts::option_requires_argument));
        } catch (const std::invalid_argument&) {
            throw_fatal_error(err_t::wrong_argument_value, str(texts::option_prefix) + name + str(texts::option_invalid));
        } catch (const Network_tools::Parameters::exception& e) {
            throw_fatal_error(err_t::out_of_bounds_argument, e.what());
        }
    }

    const std::vector<std::string> operands = scanner.remaining();
    // Only one destination is allowed. A second operand is reported together with the first.
    if (operands.size() > 1) {
        throw_fatal_error(err_t::duplicate_host, str(texts::duplicate_destination) + operands[0] +
                                                     str(texts::duplicate_while_parsing) + operands[1] + "]");
    }
    if (operands.empty()) {
        // No destination is allowed only for discovery, where input_sanity_check supplies the
        // default host.
        if (!parameters.loose_match_discovery) {
            throw_fatal_error(err_t::missing_host, str(texts::missing_destination));
        }
        return;
    }
    const std::string destination = operands.front().substr(0, operands.front().find('/'));
    // A given_host that was set earlier is not overwritten.
    if (parameters.given_host.empty()) {
        parameters.given_host = destination;
    }
    parameters.host = destination;
}

void Wrapper::handle_option(json::Value::Member& member) {
    try {
        apply(
            *this, capability_rules, member, texts::capability_prefix, texts::unrecognized_capability,
            [&](const std::string& message) { throw_exception(err_t::wrong_argument_value, message); },
            [&](const std::string& message) { throw_exception(err_t::out_of_bounds_argument, message); });
    } catch (const exception& e) {
        // Errors of this tool pass on; the framework's own (code 0) are a wrong value.
        if (e.error_code() != 0) {
            throw;
        }
        // A framework exception with code 0 is reported again under this tool's wrong-value error.
        throw_exception(err_t::wrong_argument_value, e.what());
    }
}

void Wrapper::handle_setting(json::Value::Member& member) {
    // Setting errors are fatal errors on standard error, unlike capability errors, which are
    // recorded in the result.
    apply(
        *this, setting_rules, member, texts::setting_prefix, texts::unrecognized_setting,
        [](const std::string& message) { throw_fatal_error(err_t::wrong_argument_value, message); },
        [](const std::string& message) { throw_fatal_error(err_t::out_of_bounds_argument, message); });
}

void Wrapper::apply_url(const std::string& key, const std::string& url) {
    // A host set earlier, for example by a second URL, is a duplicate destination.
    if (!parameters.host.empty()) {
        throw_exception(err_t::duplicate_host,
                        str(texts::duplicate_url) + parameters.host + str(texts::duplicate_url_and) + url + "]");
    }
    std::string scheme;
    std::string host;
    int port = 0;
    try {
        retrieve_details_from_url(url, scheme, host, port);
    } catch (const exception& e) {
        // URL parse failures become a wrong value, and the parser's message is kept.
        throw_exception(err_t::wrong_argument_value, str(texts::capability_prefix) + key + str(texts::malformed_url) + e.what());
    }
    // A URL without a positive port leaves the port already chosen.
    if (port >= 1) {
        parameters.set_port(port);
    }
    if (parameters.given_host.empty()) {
        parameters.given_host = host;
    }
    // The host is stored before the scheme is checked, so an error for an unknown scheme can still
    // report it.
    parameters.host = host;
    const struct {
        std::string_view scheme;
        protocol_t protocol;
    } schemes[] = {
        {texts::scheme_icmp, protocol_t::icmp},
        {texts::scheme_quic, protocol_t::quic},
        {texts::scheme_udp, protocol_t::udp},
        {texts::scheme_in_session_tcp, protocol_t::tcp_in_session},
        {texts::scheme_tcp, protocol_t::tcp},
    };
    // The first scheme that matches exactly sets the protocol. For example, the TCP scheme gives
    // protocol_t::tcp directly, without going through set_protocol.
    for (const auto& known : schemes) {
        if (scheme == known.scheme) {
            parameters.protocol = known.protocol;
            return;
        }
    }
    // Records the host name in the result before the error for an unknown scheme is thrown.
    add_min_options();
    throw_exception(err_t::trace_mode_not_specified,
                    str(texts::invalid_mode) + scheme + str(texts::invalid_mode_in_url) + url + "]");
}

}  // namespace Network_tools::Traceroute
