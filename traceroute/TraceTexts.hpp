/*
 * Collects the fixed texts the traceroute code builds keys, messages, log lines and command-line
 * input from, grouped by where they are used. Several groups are used by code in this document:
 * err_to_string scans error_words and adds error_key_prefix, answering_hop reads key_rtt and
 * compares against rtt_lost, loose_match_discovery writes key_loose_match_needed or returns
 * loose_match_needed_text, and the Parameters setters pass the limit_* and unit_* texts to
 * checked. Most other entries are fragments meant to be joined around values, so their leading and
 * trailing spaces, colons and brackets are part of the text.
 */
#pragma once

// Every text of the traceroute wrapper that a user, a monitor or the native tool sees or
// writes: result keys, error keys, input names, messages, log lines, the help text and the
// trace output's words. Keep them here and only here. Texts the ping wrapper shares with us
// (the tool's failure texts, the unreachable codes, the fall-back reasons) stay in the ping
// table.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace Network_tools::Traceroute::texts {

using std::string_view;

// ---- Built-in destinations (safety: one constant each, logged whenever one is used) ----
// Loose-match discovery without a destination traces towards the scheduler.
inline constexpr string_view default_destination_host = "scheduler.halvorn.net";
// Loose-match discovery whose destination never resolves traces towards a public resolver.
inline constexpr string_view fall_back_resolver_address = "9.9.9.9";

// ---- Result document keys ----
inline constexpr string_view key_host_name = "common.results.host.name";
// The common.* keys carry no tool prefix, unlike the hv-traceroute.* and hv-ping.* keys that
// follow.
inline constexpr string_view key_host_address = "common.results.host.address";
inline constexpr string_view key_error_code = "common.results.error-code";
inline constexpr string_view key_error_details = "common.results.error-details";
// The .ms suffix names the unit. key_hop_duration differs only in its hv-ping prefix, so the two
// must not be swapped.
inline constexpr string_view key_duration = "hv-traceroute.results.duration.ms";
inline constexpr string_view key_hop_duration = "hv-ping.results.duration.ms";
// answering_hop looks this key up inside each MetricData object and counts a step as answered only
// when its value is a string other than rtt_lost.
inline constexpr string_view key_rtt = "hv-ping.results.rtt";
inline constexpr string_view key_mtu_bottleneck = "hv-ping.results.mtu-bottleneck";
inline constexpr string_view key_mpls = "hv-ping.results.mpls";
inline constexpr string_view key_dscp = "hv-ping.results.dscp.number";
inline constexpr string_view key_ecn = "hv-ping.results.ecn.number";
inline constexpr string_view key_tcp_flags = "hv-ping.results.tcp-flags.number";
inline constexpr string_view key_quic_ect0 = "hv-ping.results.quic-ect0-count.number";
inline constexpr string_view key_quic_ect1 = "hv-ping.results.quic-ect1-count.number";
inline constexpr string_view key_quic_ecn_ce = "hv-ping.results.quic-ecn-ce-count.number";
// Same text as error_words' whole key for code 11, so this key and
// err_to_string(err_t::ping_timeout) are identical strings; change both together.
inline constexpr string_view key_hop_timeout = "hv-ping.results.error.timeout";
inline constexpr string_view key_is_destination_ping = "hv-traceroute.results.is-destination-ping";
inline constexpr string_view key_path_mss = "hv-traceroute.results.path-mss";
inline constexpr string_view key_path_mtu = "hv-traceroute.results.path-mtu";
inline constexpr string_view key_path_mtu_reliability = "hv-traceroute.results.path-mtu-reliability";
inline constexpr string_view key_ecn_summary = "hv-traceroute.results.transport-layer.ecn-summary-code";
inline constexpr string_view key_fall_back_reason = "hv-traceroute.results.fall-back-reason";
// A leading part of every hv-traceroute.results.* key in this group, including
// key_fall_back_reason and error_key_prefix.
inline constexpr string_view fall_back_reason_prefix = "hv-traceroute.results.";
// loose_match_discovery adds this key as true at level 0 only when the loose-match trace found an
// answering hop and JSON output is on; in text mode loose_match_needed_text is returned instead.
inline constexpr string_view key_loose_match_needed = "hv-traceroute.loose.match.needed";
// Compared as a whole string: an rtt equal to this text marks a lost probe, and answering_hop
// skips it; any other string counts as an answer.
inline constexpr string_view rtt_lost = "null";

// ---- Error keys: "hv-traceroute.results.error." + word, or a whole key ----
inline constexpr string_view error_key_prefix = "hv-traceroute.results.error.";
// err_to_string scans this list from the front and uses the first pair whose number equals the
// code. A word that contains a dot is returned as it is; any other word gets error_key_prefix, so
// code 3 gives "hv-traceroute.results.error.resolution-failed". A number that is not listed, such
// as 5, gives the prefix plus error_word_unknown. Each of the 22 err_t enumerators has one entry
// here; a new word needs no dots unless it is a whole key.
inline constexpr std::array<std::pair<std::uint16_t, string_view>, 22> error_words{{
    {0, "none"},
    {1, "timeout"},
    {2, "too-many-hops"},
    {3, "resolution-failed"},
    {4, "too-many-hop-failures"},
    {6, "missing-host"},
    {11, "hv-ping.results.error.timeout"},  // a whole key
    {12, "destination-unreachable"},
    {101, "trace-mode-not-specified"},
    {1001, "duplicate-host"},
    {1002, "internal-error"},
    {1003, "missing-argument-value"},
    {1004, "unrecognized-argument"},
    {1005, "address-failure"},
    {1006, "network-unreachable"},
    {1007, "wrong-argument-value"},
    {1008, "destination-unrecognized"},
    {1009, "out-of-bounds-argument"},
    {1010, "missing-native-tools"},
    {1011, "missing-privileges"},
    {1012, "malformed-json"},
    {1013, "sack-issue"},
}};
// Used for a code that is missing from error_words; no listed entry uses this word, so the
// fallback key differs from every listed one.
inline constexpr string_view error_word_unknown = "unknown";

// ---- ECN summary keys ----
inline constexpr string_view ecn_code_prefix = "hv-traceroute.results.transport-layer.ecn-code.";
// Words that complete ecn_code_prefix into the ECN summary codes named in the heading.
inline constexpr string_view ecn_supported = "supported";
inline constexpr string_view ecn_not_supported = "not-supported";
// The AccECN variants carry an acc-ecn- prefix, so supported and acc-ecn-supported stay separate
// codes.
inline constexpr string_view ecn_acc_supported = "acc-ecn-supported";
inline constexpr string_view ecn_acc_congestion = "acc-ecn-congestion-detected";
inline constexpr string_view ecn_bleached_path = "bleached-path";
inline constexpr string_view ecn_acc_bleached_path = "acc-ecn-bleached-path";
// The tool's verdict texts, searched in this order: a text that contains another comes first.
inline constexpr std::array<std::pair<string_view, string_view>, 18> ecn_verdicts{{
    {"mechanism is supported by the destination but the congestion is not properly acknowledged", "supported"},
    {"mechanism is supported by the destination and the congestion is properly acknowledged",
     "congestion-detected"},
    {"mechanism is supported by the destination but no data ACK was received to determine if it is completely "
     "supported",
     "supported"},
    {"mechanism is supported by the destination", "supported"},
    {"mechanism is not supported by the destination", "not-supported"},
    {"counts do not sum up correctly", "not-supported"},
    {"destination supports ECN and alteration happened", "not-supported"},
    {"destination AccECN support is broken", "not-supported"},
    {"destination supports AccECN and congestion was experienced", "acc-ecn-congestion-detected"},
    {"destination replied with a SYN+ACK combination reserved for future use", "acc-ecn-supported"},
    {"destination supports AccECN and alteration happened", "not-supported"},
    {"destination supports AccECN and bleaching happened", "acc-ecn-bleaching-detected"},
    {"destination supports AccECN", "acc-ecn-supported"},
    {"destination supports Classic ECN", "supported"},
    {"destination/path support neither AccECN nor Classic ECN", "not-supported"},
    {"destination replied with a not supported protocol version", "quic-version-not-supported"},
    {"no ACK frame was found into the Initial packet", "not-supported"},
    {"truncated Initial packet received", "not-supported"},
}};

// ---- Input: capabilities, settings, URL schemes ----
inline constexpr string_view cap_acc_ecn = "hv-traceroute.test.acc-ecn-flag-enabled";
inline constexpr string_view cap_dscp = "hv-traceroute.test.dscp";
inline constexpr string_view cap_no_additional_pings = "hv-traceroute.test.flag.do-not-run-additional-pings";
inline constexpr string_view cap_ecn = "hv-traceroute.test.ecn";
inline constexpr string_view cap_max_hops_failures = "hv-traceroute.test.max-hops-failures";
// Both namespace orders, test.common and common.test, occur among these capabilities; each text is
// matched as written.
inline constexpr string_view cap_multi_test_node_id = "test.common.multi-test-node-id";
// related_capabilities pairs this capability with set_probes.
inline constexpr string_view cap_ping_attempts = "hv-traceroute.test.ping-attempts";
inline constexpr string_view cap_path_mtu_discovery = "hv-traceroute.test.path-mtu-discovery";
inline constexpr string_view cap_test_id = "common.test.test-id";
// related_capabilities pairs this capability with set_timeout.
inline constexpr string_view cap_max_step_time = "common.test.max-step-time";
inline constexpr string_view cap_url = "test.common.url";
inline constexpr string_view cap_use_ipv6 = "test.common.use-ipv6";
inline constexpr string_view cap_actual_runtime = "test.common.actual-runtime";
inline constexpr string_view cap_disable_paris = "hv-traceroute.test.disable-paris";
inline constexpr string_view cap_ignore_file_size_limits = "common.test.flag.ignore-file-size-limits";
inline constexpr string_view cap_max_downloads_bytes = "common.test.max-downloads-bytes";
// Setting names; seven of them appear in related_capabilities, each beside the capability it is
// paired with.
inline constexpr string_view set_acc_ecn = "AccECN";
inline constexpr string_view set_additional_pings = "AdditionalPings";
inline constexpr string_view set_additional_ping_probe_spacing = "AdditionalPingProbeSpacing";
inline constexpr string_view set_additional_ping_sequential = "AdditionalPingSequential";
inline constexpr string_view set_dscp = "DscpValue";
inline constexpr string_view set_ecn = "EcnValue";
inline constexpr string_view set_debug_mode_on = "DebugModeOn";
inline constexpr string_view set_here_factor = "HereFactor";
inline constexpr string_view set_loose_match = "LooseMatch";
inline constexpr string_view set_near_factor = "NearFactor";
inline constexpr string_view set_no_in_session_fall_back = "NoInSessionTcpFallBack";
inline constexpr string_view set_max_hops_failures = "MaxHopsFailures";
inline constexpr string_view set_max_hops = "MaxHops";
inline constexpr string_view set_no_resolve = "NoResolve";
inline constexpr string_view set_probes = "Probes";
inline constexpr string_view set_path_mtu_discovery = "PathMtuDiscovery";
inline constexpr string_view set_sim_probes = "SimProbes";
inline constexpr string_view set_hop_timeout = "HopTimeout";
inline constexpr string_view set_timeout = "Timeout";
inline constexpr string_view set_use_os_ip_version = "UseOsIpVersion";
// This scheme is a leading part of each of the four other schemes, so a match that tests prefixes
// has to try the longer schemes first.
inline constexpr string_view scheme_icmp = "hv-traceroute";
inline constexpr string_view scheme_quic = "hv-traceroute-quic";
inline constexpr string_view scheme_udp = "hv-traceroute-udp";
inline constexpr string_view scheme_in_session_tcp = "hv-traceroute-sack";
inline constexpr string_view scheme_tcp = "hv-traceroute-tcp";

// Each setting that excuses a malformed capability, and that capability.
inline constexpr std::array<std::pair<string_view, string_view>, 7> related_capabilities{{
    {set_acc_ecn, cap_acc_ecn},
    {set_dscp, cap_dscp},
    {set_ecn, cap_ecn},
    {set_max_hops_failures, cap_max_hops_failures},
    {set_probes, cap_ping_attempts},
    {set_path_mtu_discovery, cap_path_mtu_discovery},
    {set_timeout, cap_max_step_time},
}};

// ---- Messages of errors ----
inline constexpr string_view missing_destination = "Missing destination";
inline constexpr string_view missing_protocol = "Missing protocol";
// Joined around two hosts: this piece ends with "[" and duplicate_while_parsing starts with "]",
// so the first host falls inside brackets.
inline constexpr string_view duplicate_destination = "Duplicate destination hosts. Found already [";
inline constexpr string_view duplicate_while_parsing = "] while parsing [";
// duplicate_url and duplicate_url_and bracket the two hosts in the same way.
inline constexpr string_view duplicate_url = "Duplicate destination hosts: [";
inline constexpr string_view duplicate_url_and = "] and [";
// option_prefix goes before an option name, and option_requires_argument or option_invalid goes
// after it, giving for example "Option -m requires an argument".
inline constexpr string_view option_prefix = "Option ";
inline constexpr string_view option_requires_argument = " requires an argument";
inline constexpr string_view option_invalid = " value is invalid";
inline constexpr string_view unrecognized_option = "Unrecognized option ";
// Order of the pieces: capability_prefix or setting_prefix, the name, supposed_to_be, the expected
// kind, and_not, then the given value; the spaces inside the pieces already separate the parts.
inline constexpr string_view capability_prefix = "Capability ";
inline constexpr string_view setting_prefix = "Setting ";
inline constexpr string_view supposed_to_be = " is supposed to be ";
inline constexpr string_view and_not = " and not ";
inline constexpr string_view malformed_url = " is not a properly formatted url: ";
// The invalid mode and its url go between this piece and invalid_mode_in_url.
inline constexpr string_view invalid_mode = "Invalid mode [";
inline constexpr string_view invalid_mode_in_url = "] in url [";
inline constexpr string_view family_not_supported = "Address family not supported";
inline constexpr string_view name_not_known = "Name or service not known";
// Extends name_not_known with an opening bracket for the host.
inline constexpr string_view name_not_known_for = "Name or service not known for [";
// native_tool and native_tool_not_started surround the tool path, and the start error follows.
inline constexpr string_view native_tool = "Native tool ";
inline constexpr string_view native_tool_not_started = " cannot be started. Error: ";
inline constexpr string_view native_tool_returned = "Native tool returned ";
// The tool's name goes before this piece and its time-out value after it.
inline constexpr string_view native_tool_timed_out = " did not end within its time-out of ";
// Both variants end in "of " and are followed by the path whose capabilities or permissions lack
// the needed privileges.
inline constexpr string_view missing_capabilities = "Missing privileges. Please check capabilities of ";
inline constexpr string_view missing_permissions = "Missing privileges. Please check permissions of ";
inline constexpr string_view other_address_replied = "Destination replied with a different IP address than expected";

// ---- Parameter limits: message prefixes ----
inline constexpr string_view protocol_type = "Protocol type ";
// set_protocol joins protocol_type, the protocol number and this text, for example "Protocol type
// 9 is not supported in this wrapper".
inline constexpr string_view not_supported = " is not supported in this wrapper";
inline constexpr string_view over_the_limit = " over the limit of ";
inline constexpr string_view under_the_limit = " under the limit of ";
// Each limit_* name ends in "of " or a space so that a number can follow; each setter in
// Parameters.cpp passes one of them to checked.
inline constexpr string_view limit_additional_ping_probes = "Additional Ping Probes of ";
inline constexpr string_view limit_here_factor = "Here factor of ";
inline constexpr string_view limit_ECN = "ECN of ";
inline constexpr string_view limit_allowed_hop_failures = "Allowed hop failures of ";
inline constexpr string_view limit_max_hops = "Max hop of ";
inline constexpr string_view limit_near_factor = "Near factor of ";
inline constexpr string_view limit_sim_probes = "Simultaneous probes of ";
inline constexpr string_view limit_port = "Port ";
inline constexpr string_view limit_probes_per_TTL = "Probes per TTL of ";
inline constexpr string_view limit_additional_ping_probe_spacing = "Additional Ping Probe Spacing of ";
inline constexpr string_view limit_DSCP = "DSCP of ";
inline constexpr string_view limit_probe_timeout = "Probe timeout of ";
// Only set_additional_ping_probe_spacing passes unit_ms, and only set_probe_timeout passes unit_s;
// every other setter passes an empty unit.
inline constexpr string_view unit_ms = "ms";
inline constexpr string_view unit_s = "s";

// ---- Log lines ----
inline constexpr string_view tag_info = "INFO";
// Among the log tags, only tag_resolution_failed carries its own square brackets.
inline constexpr string_view tag_warning = "WARNING";
inline constexpr string_view tag_input_change = "INPUT CHANGE";
inline constexpr string_view tag_native_input = "NATIVE INPUT";
inline constexpr string_view tag_native_output = "NATIVE OUTPUT";
inline constexpr string_view tag_resolution_failed = "[RESOLUTION FAILED]";
// Reads "Unrecognized option: " with a colon, while unrecognized_option has no colon; the two are
// separate texts.
inline constexpr string_view unrecognized_capability = "Unrecognized option: ";
inline constexpr string_view unrecognized_setting = "Unrecognized setting: ";
// Order: fall_back_triggered, the host, then host_in_IPv4 or no_IPv6_address, both of which start
// with the closing bracket.
inline constexpr string_view fall_back_triggered = "Fall-back mechanism triggered for [";
inline constexpr string_view host_in_IPv4 = "]. Host is in IPv4, hence running traceroute in IPv4";
inline constexpr string_view no_IPv6_address = "]. No address found for host in IPv6, running traceroute in IPv4";
// destination_resolved, the name, resolved_as, then the address.
inline constexpr string_view destination_resolved = "Destination ";
inline constexpr string_view resolved_as = " resolved as ";
// A retry line: resolution_attempt, a number, failed_for, the host, then either retrying_in with a
// delay and seconds, or falling_back_to.
inline constexpr string_view resolution_attempt = "Resolution attempt #";
inline constexpr string_view failed_for = " failed for ";
inline constexpr string_view retrying_in = ", retrying in ";
inline constexpr string_view seconds = " seconds";
inline constexpr string_view falling_back_to = ", falling back to ";
// Ends with a space so that the destination can follow.
inline constexpr string_view default_destination_used = "No destination given, tracing towards the default destination ";
// fall_back_because and fall_back_because_ping go before a reason for switching to TCP.
inline constexpr string_view fall_back_because = "Fall-back to TCP because: ";
inline constexpr string_view fall_back_because_ping = "Fall-back to TCP because of additional ping: ";
inline constexpr string_view additional_ping_exception = "Additional ping exception: ";
// malformed_extension, the extension, in_line, then the line.
inline constexpr string_view malformed_extension = "Ignoring malformed ICMP extension ";
inline constexpr string_view in_line = " in line ";

// ---- Native tool output grammar ----
inline constexpr string_view out_traceroute = "traceroute";
// Must follow out_traceroute as the second word of the output's first line; parse_second_word
// reports anything else.
inline constexpr string_view out_to = "to";
inline constexpr string_view out_timed_out = "Timedout:";
inline constexpr string_view out_duration = "Duration:";
inline constexpr string_view out_destination_reached = "DestinationReached:";
inline constexpr string_view out_mss = "MSS:";
inline constexpr string_view out_path = "Path";
inline constexpr string_view out_mtu = "MTU:";
inline constexpr string_view out_potentially = "(Potentially";
inline constexpr string_view out_ecn = "ECN:";
inline constexpr string_view out_true = "true";
// After a round-trip value the parser expects this word, and parse_ms reports anything else.
inline constexpr string_view out_ms = "ms";
inline constexpr string_view out_mpls = "<MPLS:";
inline constexpr string_view out_tos = "<TOS:";
inline constexpr string_view out_tos_dscp = "DSCP:";
// Has the same text as out_ecn, so the part of the line being parsed decides which of the two
// applies.
inline constexpr string_view out_tos_ecn = "ECN:";
inline constexpr string_view out_tcp_flags = "<TCP-flags:";
// ECT0 opens its group, and ECT1 and ECN-CE follow with leading commas, so the three counts appear
// in that order in one group.
inline constexpr string_view out_ect0 = "<ECT0:";
inline constexpr string_view out_ect1 = ",ECT1:";
inline constexpr string_view out_ecn_ce = ",ECN-CE:";

// ---- Parse errors (after "Parsing error. ") ----
inline constexpr string_view parsing_error = "Parsing error. ";
// Each message follows parsing_error; the ones that open "[" are closed by the "]" at the start of
// parse_in_line, followed by a line number.
inline constexpr string_view parse_second_word = "Weird first line, expected \"to\" after \"traceroute\" but got [";
inline constexpr string_view parse_right_bracket = "Missing right bracket in [";
inline constexpr string_view parse_hop_number = "Hop number expected, got [";
// Raised for a "(" when hop names are not resolved, which get_cmd_line requests with -n.
inline constexpr string_view parse_parenthesis = "Unexpected '(' found when resolve is false in line ";
inline constexpr string_view parse_ms = "Expected 'ms' but found [";
inline constexpr string_view parse_in_line = "] in line ";

// ---- Loose-match discovery in text mode ----
inline constexpr string_view loose_match_needed_text = "LooseMatch=true";

// ---- Version text ----
inline constexpr string_view version = "1.17.1.3";
// version_prefix, version, version_for_linux and then the native tool's own version make up the
// version text.
inline constexpr string_view version_prefix = "Traceroute wrapper ";
inline constexpr string_view version_for_linux = " for Linux\nHV_traceroute version: ";

// ---- Help text: the usage name of the program, then these lines, each ended by a newline ----
inline constexpr string_view help_first_line = "Usage:\n";
// Printed after help_first_line and the usage name. The defaults it states (30 hops, 3 probes, 16
// simultaneous, 2 s per probe, 60 s overall, 10 hop failures, 250 ms spacing) repeat the
// Parameters defaults and must change with them.
inline constexpr string_view help_after_usage_name =
    " [ -6ACdfhiIjloPRSTuUVz ] [ -a pings ] [ -e here ] [- E ecn ] [ -H hops ] [ -m hops ] [ -n near ] "
    "[ -N squeries ] [ -p port ] [ -q nqueries ] [ -Q timeout ] [ -w timeout ] [ -X test-ID ] host\n"
    "Options:\n"
    "  -6                          Enable usage of IPv6. Fall-back to IPv4 if needed\n"
    "  -A  --acc-ecn               Enable Accurate ECN check\n"
    "  -a pings  --additional-pings=pings\n"
    "                              Launch additional pings in parallel to traceroute execution using ping probes\n"
    "  -C  --quic                  Use QUIC for tracerouting. Default port: 443\n"
    "  -d  --debug                 Debug mode on\n"
    "  -e here  --here=here        Set the here factor\n"
    "  -E  --ecn=ecn               Set the ECN value in the IP header\n"
    "  -f  --no-in-session-fall-back\n"
    "                              Do not fall-back to regular TCP if running InSession TCP\n"
    "  -h  --help                  Read this help and exit\n"
    "  -H hop failures  --failures=hops\n"
    "                              Set a max number of hops not replying before\n"
    "                              exiting. Default: 10\n"
    "  -i  --in-session-tcp        Open a TCP session and traceroute there. Default port: 80\n"
    "  -I  --icmp                  Use ICMP ECHO for tracerouting\n"
    "  -j  --json                  Provide output in JSON format\n"
    "  -l  --loose-match           Loose the match requirements for returning ICMP probes\n"
    "  -m  --max-hops              Set the maximum number of hops (max TTL) to be\n"
    "                              reached. Default: 30\n"
    "  -n near  --near=near        Set the near factor\n"
    "  -N squeries --sim-queries=squeries\n"
    "                              Set the number of probes to be tried\n"
    "                              simultaneously. Default: 16\n"
    "  -o  --force-os-behavior     Force the resolution of the nameserver to use the same behavior of the OS\n"
    "  -p port  --port=port        Set the destination port to use. Default is port\n"
    "                              443 in QUIC mode, 80 in TCP mode and TCP InSession mode, and 33434 in UDP mode\n"
    "  -P --do-not-run-additional-pings\n"
    "                              Do not run additional pings\n"
    "  -q nprobes  --probes-per-ttl=nprobes\n"
    "                              Set the number of probes per each hop. Default: 3\n"
    "  -Q timeout  --timeout=timeout\n"
    "                              Set a max timeout for traceroute to be completed.\n"
    "                              Default: 60s\n"
    "  -R  --no-resolve            Do not resolve IP addresses to their domain names\n"
    "  -s  --additional_ping_probe_spacing\n"
    "                              Set the spacing between additional ping probes.\n"
    "                              Default: 250ms\n"
    "  -S  --dscp=dscp             Set the DSCP value in the IP header\n"
    "  -T  --tcp                   Use TCP SYN for tracerouting. Default port: 80\n"
    "  -u  --mtu                   Discover MTU along the path being traced\n"
    "  -U  --udp                   Use UDP for tracerouting. Default starting port: 33434\n"
    "  -V  --version               Print version info and exit\n"
    "  -w timeout  --probe-timeout=timeout\n"
    "                              Set the number of seconds to wait for response to\n"
    "                              a probe. Default: 2s\n"
    "  -X  --test-id               Set the test ID for logging purposes\n"
    "\n"
    "  -y  --additional_ping_sequential\n"
    "                              Send additional pings sequentially instead of spaced by regular intervals.\n"
    "\n"
    "  -z  --loose-match-discovery\n"
    "                              Discover whether loose match is needed\n"
    "Arguments:\n"
    "+     host                    The host to traceroute to\n"
    "                              In case of loose match discovery it is set to the scheduler by default\n";

}  // namespace Network_tools::Traceroute::texts
