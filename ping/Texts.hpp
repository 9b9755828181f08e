/*
 * Defines the wrapper's texts as inline constexpr string views, so each one has a single
 * definition across translation units and needs no construction at run time. Callers build
 * messages by concatenation: a prefix, the offending value, then a closing fragment. That is why
 * many texts begin or end with a space or an open bracket, e.g. limit_starting_duration + value +
 * over_the_limit + bound. The pair tables map a code or a tool text to a key or a description. In
 * fall_back_reasons the bare "SACK" entry comes last, so it only catches SACK texts that no
 * earlier entry names.
 */
#pragma once

// Every text of the ping wrapper that a user, a monitor or the native tool sees or writes:
// result keys, error keys, messages, log lines, the help text and the tool's failure texts.
// Keep them here and only here.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace Network_tools::Ping::texts {

using std::string_view;

// ---- Result document keys ----
inline constexpr string_view key_rtt = "hv-ping.results.rtt";
// Result keys sit under either "common.results." or "hv-ping.results."; Wrapper.cpp writes the
// host name and error details under them through add_other_data.
inline constexpr string_view key_host_address = "common.results.host.address";
inline constexpr string_view key_host_name = "common.results.host.name";
inline constexpr string_view key_error_code = "common.results.error-code";
// throw_exception writes error details for five codes: destination unreachable, address failure,
// network unreachable, destination unrecognized and SACK issue.
inline constexpr string_view key_error_details = "common.results.error-details";
inline constexpr string_view key_duration = "hv-ping.results.duration.ms";
inline constexpr string_view key_path_mss = "hv-ping.results.path-mss";
inline constexpr string_view key_fall_back_reason = "hv-ping.results.fall-back-reason";
// Joined with a word from fall_back_reasons, this gives a full key such as
// "hv-ping.results.fall-back-reason.unknown".
inline constexpr string_view fall_back_reason_prefix = "hv-ping.results.";
inline constexpr string_view key_missing_probes = "hv-ping.results.missing-probes";
// These three keys match the Parameters fields starting_RTT, unreachable_count and timeout_count,
// which a resumed run takes over from the earlier runs.
inline constexpr string_view key_starting_rtt = "hv-ping.results.starting-rtt";
inline constexpr string_view key_unreachable_count = "hv-ping.results.unreachable-count";
inline constexpr string_view key_timeout_count = "hv-ping.results.timeout-count";
// The monitor state comes in under cap_monitor_state and goes out under this key.
inline constexpr string_view key_monitor_state = "common.results.monitor.state";
// This is the JSON literal null, written as text where a probe was lost.
inline constexpr string_view rtt_lost = "null";

// ---- Input: capabilities, settings, URL schemes ----
inline constexpr string_view cap_multi_test_node_id = "test.common.multi-test-node-id";
// Capability keys are dotted paths, while the settings below are single CamelCase words; the
// wrapper handles the two kinds through handle_option and handle_setting.
inline constexpr string_view cap_test_id = "common.test.test-id";
// get_cmd_line does not use this; get_capability_related_to_setting ties it to the Timeout
// setting.
inline constexpr string_view cap_max_step_time = "common.test.max-step-time";
inline constexpr string_view cap_debug_on_error = "test.common.flag.debug-on-error";
inline constexpr string_view cap_monitor_state = "test.common.monitor.state";
inline constexpr string_view cap_continuous_ping_spacing = "hv-ping.test.continuous-ping-spacing";
inline constexpr string_view cap_url = "test.common.url";
inline constexpr string_view cap_use_ipv6 = "test.common.use-ipv6";
inline constexpr string_view cap_actual_runtime = "test.common.actual-runtime";
inline constexpr string_view cap_ignore_file_size_limits = "common.test.flag.ignore-file-size-limits";
inline constexpr string_view cap_max_downloads_bytes = "common.test.max-downloads-bytes";
// Setting names, spelled as they appear in the JSON input.
inline constexpr string_view set_probes = "Probes";
inline constexpr string_view set_debug_mode_on = "DebugModeOn";
inline constexpr string_view set_here_factor = "HereFactor";
inline constexpr string_view set_loose_match = "LooseMatch";
inline constexpr string_view set_near_factor = "NearFactor";
inline constexpr string_view set_no_in_session_fall_back = "NoInSessionTcpFallBack";
inline constexpr string_view set_packet_loss_threshold = "PacketLossThreshold";
inline constexpr string_view set_packet_loss_window_length = "PacketLossWindowLength";
inline constexpr string_view set_debug_on_error = "DebugOnError";
inline constexpr string_view set_forbid_partial_results = "ForbidPartialResults";
inline constexpr string_view set_ttl = "Ttl";
inline constexpr string_view set_sim_probes = "SimProbes";
inline constexpr string_view set_probe_spacing = "ProbeSpacing";
inline constexpr string_view set_probe_timeout = "ProbeTimeout";
// This is the one setting for which get_capability_related_to_setting returns a capability,
// cap_max_step_time.
inline constexpr string_view set_timeout = "Timeout";
inline constexpr string_view set_use_os_ip_version = "UseOsIpVersion";
// "hv-ping" is a prefix of the four other schemes, so a scheme is only identified when compared
// whole, not by its start.
inline constexpr string_view scheme_icmp = "hv-ping";
inline constexpr string_view scheme_quic = "hv-ping-quic";
inline constexpr string_view scheme_udp = "hv-ping-udp";
inline constexpr string_view scheme_in_session_tcp = "hv-ping-sack";
inline constexpr string_view scheme_tcp = "hv-ping-tcp";

// ---- Error keys by code; any other code is unknown ----
inline constexpr std::array<std::pair<std::int32_t, string_view>, 20> error_keys{{
    {0, "hv-ping.results.error.none"},
    {3, "hv-ping.results.error.resolution-failed"},
    {6, "hv-ping.results.error.missing-host"},
    {12, "hv-ping.results.error.destination-unreachable"},
    {101, "hv-ping.results.error.trace-mode-not-specified"},
    {1001, "hv-ping.results.error.duplicate-host"},
    {1002, "hv-ping.results.error.internal-error"},
    {1003, "hv-ping.results.error.missing-argument-value"},
    {1004, "hv-ping.results.error.unrecognized-argument"},
    {1005, "hv-ping.results.error.address-failure"},
    {1006, "hv-ping.results.error.network-unreachable"},
    {1007, "hv-ping.results.error.wrong-argument-value"},
    {1008, "hv-ping.results.error.destination-unrecognized"},
    {1009, "hv-ping.results.error.out-of-bounds-argument"},
    {1010, "hv-ping.results.error.missing-native-tools"},
    {1011, "hv-ping.results.error.missing-privileges"},
    {1012, "hv-ping.results.error.malformed-json"},
    {1013, "hv-ping.results.error.sack-issue"},
    {1014, "hv-ping.results.error.packet-loss-threshold-violation"},
    {11010, "hv-ping.results.error.timeout"},
}};
// std::array's size is written out in error_keys, so adding a pair there also needs the 20 raised,
// or compilation fails with too many initializers.
inline constexpr string_view error_key_unknown = "hv-ping.results.error.unknown";

// ---- Fall-back reasons: the native tool's text (searched in this order) and the word ----
inline constexpr std::array<std::pair<string_view, string_view>, 6> fall_back_reasons{{
    {"TCP SACK not permitted from destination", "fall-back-reason.tcp-sack-not-permitted"},
    {"Malformed SACK option", "fall-back-reason.malformed-sack-option"},
    {"Unexpected overlap of SACK intervals", "fall-back-reason.unexpected-overlap-of-sack-intervals"},
    {"Cannot complete initial TCP handshake", "fall-back-reason.cannot-complete-initial-tcp-handshake"},
    {"Missing SACK options", "fall-back-reason.missing-sack-option"},
    {"SACK", "fall-back-reason.unknown"},
}};

// ---- The native tool's failure texts ----
inline constexpr string_view tool_no_privileges = "You do not have enough privileges";
// These are the native tool's own words, so a change here has to follow the tool's output exactly,
// case and punctuation included.
inline constexpr string_view tool_permission_denied = "Permission denied";
// This is the same text as name_not_known below: this one is what the tool prints, and the other
// is what the wrapper reports.
inline constexpr string_view tool_name_unknown = "Name or service not known";
inline constexpr string_view tool_family_for_hostname = "Address family for hostname not supported";
inline constexpr string_view tool_family_by_protocol = "Address family not supported by protocol";
inline constexpr string_view tool_connect = "connect: ";

// ---- Native tool output grammar ----
inline constexpr string_view out_ping = "ping";
// Together with out_ping, this gives the first two words of the tool's first output line, as
// parse_first_word and parse_second_word describe.
inline constexpr string_view out_to = "to";
// These labels keep their trailing colon, so the colon is part of any match on them.
inline constexpr string_view out_destination_reached = "DestinationReached:";
inline constexpr string_view out_path = "Path";
inline constexpr string_view out_timed_out = "Timedout:";
inline constexpr string_view out_true = "true";
inline constexpr string_view out_duration = "Duration:";
inline constexpr string_view out_mss = "MSS:";
inline constexpr string_view out_ecn = "ECN:";
// This is one whole line of output including its spaces; only a run with a probe spacing and
// run_mode 0 gets the packet-loss options that can produce it.
inline constexpr string_view out_loss_violation = "Packet loss: Threshold violation detected";
// This unit follows each time in the output; parse_ms reports when it is missing.
inline constexpr string_view out_ms = "ms";

// ---- ICMP unreachable codes ----
inline constexpr std::array<std::pair<string_view, string_view>, 8> unreachable_codes{{
    {"H", "Host unreachable"},
    {"N", "Network unreachable"},
    {"P", "Protocol unreachable"},
    {"S", "Source route failed"},
    {"F", "Fragmentation needed"},
    {"X", "Communication administratively prohibited"},
    {"V", "Host precedence violation"},
    {"C", "Precedence cutoff in effect"},
}};
// A decimal code reads as this prefix followed by the number, e.g. "ICMP unreachable code 13",
// while letter codes use unreachable_codes.
inline constexpr string_view unreachable_numbered = "ICMP unreachable code ";
// Opens a bracket for the offending code text, which the caller closes.
inline constexpr string_view unreachable_malformed = "ICMP error code malformed: Expected number, got [";

// ---- Parse errors (after "Parsing error. ") ----
inline constexpr string_view parsing_error = "Parsing error. ";
inline constexpr string_view parse_first_word = "Weird first line, expected \"ping\" but got [";
inline constexpr string_view parse_second_word = "Weird first line, expected \"to\" after \"ping\" but got [";
inline constexpr string_view parse_right_bracket = "Missing right bracket in [";
inline constexpr string_view parse_hop_number = "Hop number expected, got [";
// get_cmd_line always passes -n, so a "(" with a resolved name in the output is not expected.
inline constexpr string_view parse_parenthesis = "Unexpected '(' found (no-resolve while pinging) in line ";
inline constexpr string_view parse_ms = "Expected 'ms' but found [";
inline constexpr string_view parse_number = "Number expected, got [";
inline constexpr string_view parse_in_line = "] in line ";

// ---- Messages of errors ----
inline constexpr string_view missing_destination = "Missing destination";
inline constexpr string_view missing_protocol = "Missing protocol";
// Reads as "Found already [first] while parsing [second]" once duplicate_while_parsing and the
// closing bracket are added.
inline constexpr string_view duplicate_destination = "Duplicate destination hosts. Found already [";
inline constexpr string_view duplicate_while_parsing = "] while parsing [";
// option_prefix, the option, then either option_requires_argument or option_invalid, e.g. "Option
// -q requires an argument".
inline constexpr string_view option_prefix = "Option ";
inline constexpr string_view option_requires_argument = " requires an argument";
inline constexpr string_view option_invalid = " value is invalid";
inline constexpr string_view unrecognized_option = "Unrecognized option ";
// With over_the_limit, this reports a continuous-ping probe count above
// Wrapper::max_continuous_probes, which is 1000.
inline constexpr string_view high_frequency_probes = "High frequency probes of ";
// Both relations have a space on each side; set_starting_duration puts them after the formatted
// value and before the whole-number bound.
inline constexpr string_view over_the_limit = " over the limit of ";
inline constexpr string_view under_the_limit = " under the limit of ";
inline constexpr string_view family_not_supported = "Address family not supported";
inline constexpr string_view name_not_known = "Name or service not known";
// The host follows inside the bracket.
inline constexpr string_view name_not_known_for = "Name or service not known for [";
inline constexpr string_view native_tool = "Native tool ";
// Reads as "Native tool <path> cannot be started. Error: <reason>".
inline constexpr string_view native_tool_not_started = " cannot be started. Error: ";
inline constexpr string_view native_tool_returned = "Native tool returned ";
// The tool gets Wrapper::tool_time_margin_seconds, 5 seconds, beyond the overall timeout; this
// message gives the seconds after which it was stopped.
inline constexpr string_view tool_stopped = "Stopped the native tool after ";
inline constexpr string_view seconds_without_end = " seconds without an end";
inline constexpr string_view missing_capabilities = "Missing privileges. Please check capabilities of ";
inline constexpr string_view missing_permissions = "Missing privileges. Please check permissions of ";
inline constexpr string_view other_address_replied = "Destination replied with a different IP address than expected";
// Reads as "Capability <name> is supposed to be <kind> and not <value>", with setting_prefix in
// place of capability_prefix for settings.
inline constexpr string_view capability_prefix = "Capability ";
inline constexpr string_view setting_prefix = "Setting ";
inline constexpr string_view supposed_to_be = " is supposed to be ";
inline constexpr string_view and_not = " and not ";
// Reads as "Duplicate destination hosts: [first] and [second]".
inline constexpr string_view duplicate_url = "Duplicate destination hosts: [";
inline constexpr string_view duplicate_url_and = "] and [";
// The leading space means this follows the URL itself.
inline constexpr string_view malformed_url = " is not a properly formatted url: ";
// Reads as "Invalid mode [mode] in url [url]".
inline constexpr string_view invalid_mode = "Invalid mode [";
inline constexpr string_view invalid_mode_in_url = "] in url [";
inline constexpr string_view partial_result_prefix = "Partial result ";
// set_protocol builds "Protocol type N is not supported in this wrapper" from this and
// not_supported.
inline constexpr string_view protocol_type = "Protocol type ";
inline constexpr string_view not_supported = " is not supported in this wrapper";

// ---- Parameter limits: message prefixes ----
inline constexpr string_view limit_TTL = "TTL of ";
// One limit prefix for each checked setter; set_probe_spacing and set_probe_timeout pass a unit,
// while the others pass "".
inline constexpr string_view limit_probes = "Probes of ";
inline constexpr string_view limit_probe_spacing = "Probe spacing of ";
inline constexpr string_view limit_probe_timeout = "Probe timeout of ";
inline constexpr string_view limit_port = "Port ";
inline constexpr string_view limit_packet_loss_threshold = "Packet loss threshold of ";
inline constexpr string_view limit_packet_loss_window_length = "Packet loss window length of ";
inline constexpr string_view limit_sim_probes = "Simultaneous probes of ";
inline constexpr string_view limit_here_factor = "Here factor of ";
inline constexpr string_view limit_near_factor = "Near factor of ";
inline constexpr string_view limit_high_frequency_interval = "High frequency interval of ";
inline constexpr string_view limit_starting_RTT = "Starting RTT of ";
inline constexpr string_view limit_timeout_count = "Timeout count of ";
inline constexpr string_view limit_unreachable_count = "Unreachable count of ";
// set_starting_duration formats its float value with six decimals after this prefix.
inline constexpr string_view limit_starting_duration = "Starting duration of ";
inline constexpr string_view unit_ms = "ms";
inline constexpr string_view unit_s = "s";

// ---- Log lines ----
inline constexpr string_view tag_info = "INFO";
// Tags that mark the kind of each log line.
inline constexpr string_view tag_warning = "WARNING";
inline constexpr string_view tag_native_input = "NATIVE INPUT";
inline constexpr string_view tag_native_output = "NATIVE OUTPUT";
inline constexpr string_view tag_input_change = "INPUT CHANGE";
inline constexpr string_view fall_back_because = "Fall-back to TCP because: ";
// Both endings close the host bracket that this text opens: one for a host that is only in IPv4,
// the other when no IPv6 address was found.
inline constexpr string_view fall_back_triggered = "Fall-back mechanism triggered for [";
inline constexpr string_view host_in_IPv4 = "]. Host is in IPv4, hence running traceroute in IPv4";
inline constexpr string_view no_IPv6_address = "]. No address found for host in IPv6, running ping in IPv4";
// The unknown name is appended; although the constant is for capabilities, its text says "option".
inline constexpr string_view unrecognized_capability = "Unrecognized option: ";
inline constexpr string_view unrecognized_setting = "Unrecognized setting: ";
inline constexpr string_view missing_other_data = "Missing OtherData while searching for partial results";
inline constexpr string_view missing_key = "Missing ";
// Each restored_ text is followed by the value taken from the partial results.
inline constexpr string_view restored_missing_probes = "Partial results detected, missing number of probes set to ";
inline constexpr string_view restored_starting_rtt = "Partial results detected, starting RTT set to ";
inline constexpr string_view restored_timeout_count = "Partial results detected, timeout count set to ";
inline constexpr string_view restored_unreachable_count = "Partial results detected, unreachable count set to ";
inline constexpr string_view restored_duration = "Starting duration detected, starting duration set to ";
inline constexpr string_view timeout_modified = "Total timeout modified to ";
inline constexpr string_view restored_address = "Partial results detected, address set to ";
// The line number is appended; the annotation itself is dropped.
inline constexpr string_view unreachable_without_probe =
    "Unreachable annotation without a probe before it ignored in line ";

// ---- Version text ----
inline constexpr string_view version = "1.16.6.1";
// version_message joins version_prefix, version and version_for_linux, then the tool's version
// word; the newline puts the tool's version on a line of its own.
inline constexpr string_view version_prefix = "Ping wrapper ";
inline constexpr string_view version_for_linux = " for Linux\nHV_traceroute version: ";
// Appended to the executable: the tool's own version word.
inline constexpr string_view version_command =
    " --version 2>&1 | grep version | awk -F \" version \" '{print $2}' | awk '{print $1}'";

// ---- Help text: the usage name of the program, then these lines, each ended by a newline ----
inline constexpr string_view help_first_line = "Usage:\n";
// Begins with a space because help_message places it right after the usage name. These are the
// wrapper's own options, not the tool's: here -n sets the near factor and -w the probe timeout,
// while get_cmd_line gives the tool a bare -n and packs the probe timeout, here factor and near
// factor into the tool's -w.
inline constexpr string_view help_after_usage_name =
    " [ -6dfhiIjloqTUvV ] [ -e here ] [ -F interval ] [ -L TTL ] [ -n near ] [ -N squeries ] [ -p port ] "
    "[ -P threshold ] [ -Q timeout ] [ -w timeout ] [ -W length ] [ -X test-ID ] [ -z spacing ] host\n"
    "Options:\n"
    "  -6                          Enable usage of IPv6. Fall-back to IPv4 if needed\n"
    "  -C  --quic                  Use QUIC for pinging. Default port: 443\n"
    "  -d  --debug                 Debug mode on\n"
    "  -e here  --here=here        Set the here factor\n"
    "  -f  --no-in-session-fall-back\n"
    "                              Do not fall-back to regular TCP if running InSession TCP\n"
    "  -F interval --high-frequency-interval=interval\n"
    "                              Set the milliseconds of high frequency ping to run\n"
    "  -h  --help                  Read this help and exit\n"
    "  -i  --in-session-tcp        Open a TCP session and ping there. Default port: 80\n"
    "  -I  --icmp                  Use ICMP ECHO for pinging\n"
    "  -j  --json                  Provide output in JSON format\n"
    "  -l  --loose-match           Loose the match requirements for returning ICMP probes\n"
    "  -L  --ttl                   Set TTL for pinging. Default: 128\n"
    "  -n near  --near=near        Set the near factor\n"
    "  -N squeries --sim-queries=squeries\n"
    "                              Set the number of probes to be tried\n"
    "                              simultaneously. Default: 1\n"
    "  -o  --force-os-behavior     Force the resolution of the nameserver to use the same behavior of the OS\n"
    "  -p port  --port=port        Set the destination port to use. Default is port\n"
    "                              443 in QUIC mode, 80 in TCP mode and TCP InSession mode, and 33434 in UDP mode\n"
    "  -P threshold  --packet-loss-threshold=threshold\n"
    "                              Set the threshold of packet loss that would trigger an error\n"
    "  -q nprobes  --probes=nprobes\n"
    "                              Set the number of probes per each hop. Default: 5\n"
    "  -Q timeout  --timeout=timeout\n"
    "                              Set a max timeout for ping to be completed. Default: 70s\n"
    "  -T  --tcp                   Use TCP SYN for pinging. Default port: 80\n"
    "  -U  --udp                   Use UDP for pinging. Default starting port: 33434\n"
    "  -v  --packet-loss-threshold-violation-check\n"
    "                              Run the tool checking the packet loss threshold violation\n"
    "  -V  --version               Print version info and exit\n"
    "  -w timeout  --probe-timeout=timeout\n"
    "                              Set the number of seconds to wait for response to\n"
    "                              a probe. Default. Default: 2s\n"
    "  -W length  --packet-loss-window-length=ms\n"
    "                              Set the length in milliseconds of the packet loss detection sliding window\n"
    "  -X  --test-id               Set the test ID for logging purposes\n"
    "  -z spacing  --probe-spacing=spacing\n"
    "                              Set the interval of time between successive pings in milliseconds\n"
    "\n"
    "Arguments:\n"
    "+     host                    The host to ping to\n";

}  // namespace Network_tools::Ping::texts
