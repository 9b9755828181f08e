/*
 * Holds every user-facing text as inline constexpr string_views, so each constant is one
 * definition shared by all translation units and nothing is allocated. Keys, capability names and
 * setting names are matched or emitted exactly, so a changed letter changes the interface. Message
 * constants are fragments with their blanks built in, meant to be joined with names and values.
 * The help text states defaults that live in Parameters: 15-second time-out, 3 tries, 1500 ms
 * retry, 80% bias, 5 probes of 2 s with TTL 128, failure count 7, 5 concurrent pings. It writes
 * the query type as "A", which is stored as "a". Keep them in step.
 */
#pragma once

// Every text of the namewalk engine's input that a user or a monitor sees: result keys,
// capability and setting names, messages and the help text. Keep them here and only here.

#include <string_view>

namespace Network_tools::Namewalk::texts {

using std::string_view;

// ---- Result document keys ----
inline constexpr string_view key_url = "hv-dns.results.url";
// Result keys share the prefix "hv-dns.results.", as the error keys do.
inline constexpr string_view key_EDNS_client_subnet = "hv-dns.results.edns-client-subnet";

// ---- Test URL schemes ----
inline constexpr string_view scheme_namewalk = "hv-dns-nwk";
// The traversal scheme corresponds to the traversal test type, and the namewalk scheme to the
// namewalk test type.
inline constexpr string_view scheme_traversal = "hv-dns-trace";

// ---- Capabilities ----
inline constexpr string_view cap_bias_towards_best = "hv-dns.test.nwk-bias-towards-best";
// Capability names use three different prefixes ("hv-dns.test.", "test.common." and
// "common.test."), and each must be written exactly as shown.
inline constexpr string_view cap_cache_tld = "hv-dns.test.nwk-cache-tld";
inline constexpr string_view cap_debug_on_error = "test.common.flag.debug-on-error";
inline constexpr string_view cap_disable_recursion = "hv-dns.test.disable-recursion";
// Corresponds to network_outage_detection and to the -O option.
inline constexpr string_view cap_outage_detection = "hv-dns.test.flag.enable-network-outage-detection";
inline constexpr string_view cap_hostname_bind = "hv-dns.test.enable-hostname-bind-mode";
inline constexpr string_view cap_nsid = "hv-dns.test.nsid";
inline constexpr string_view cap_query_type = "hv-dns.test.query-type";
inline constexpr string_view cap_subnet = "hv-dns.test.subnet";
inline constexpr string_view cap_dns_via_tcp = "hv-dns.test.dns-via-tcp";
inline constexpr string_view cap_test_id = "common.test.test-id";
// Takes a comma-separated host list, in the same form as the -I option.
inline constexpr string_view cap_tld_host_ignore_list = "hv-dns.test.tld-host-ignore-list";
// Its value is stored through set_tld_server_minimum_failure_count, which refuses values under 1.
inline constexpr string_view cap_tld_server_minimum_failure_count = "hv-dns.test.tld-server-minimum-failure-count";
// Unlike the other test settings here, this name uses the "common.test." prefix.
inline constexpr string_view cap_max_step_time = "common.test.max-step-time";
// Corresponds to next_server_on_failure, which gives dig one try per server.
inline constexpr string_view cap_next_server = "hv-dns.test.nwk-try-next-server-upon-failure";
inline constexpr string_view cap_url = "test.common.url";
inline constexpr string_view cap_use_IPv6 = "test.common.use-ipv6";
// Known to every test and meaningless for this one.
inline constexpr string_view caps_ignored[] = {"test.common.actual-runtime", "common.test.flag.ignore-file-size-limits",
                                               "common.test.max-downloads-bytes", "common.test.send-data-bytes"};

// ---- Settings ----
inline constexpr string_view set_bias_percentage = "BiasPercentage";
// Setting names are in CamelCase, unlike the dotted capability names.
inline constexpr string_view set_data_directory = "DataDirectory";
// Limited by its setter to 1 through 10.
inline constexpr string_view set_CNAME_traversal_limit = "CnameTraversalLimit";
inline constexpr string_view set_debug_mode = "DebugModeOn";
inline constexpr string_view set_disable_EDNS = "DisableEdns";
inline constexpr string_view set_disable_recursion = "DisableRecursion";
// Limited by its setter to 1000 through 10000000 entries.
inline constexpr string_view set_max_cached_entries = "MaxCachedEntries";
inline constexpr string_view set_nsid = "Nsid";
// Limited by its setter to 1000 through 5000 milliseconds.
inline constexpr string_view set_retry_timeout = "RetryTimeout";
// Limited by its setter to 3600 through 604800 seconds.
inline constexpr string_view set_root_server_cache_TTL = "RootServerCacheTtl";
inline constexpr string_view set_EDNS_subnet = "EdnsSubnet";
// In seconds, limited to 0 through 65535 by Parameters::set_timeout.
inline constexpr string_view set_timeout = "Timeout";
// Limited by its setter to 1 through 5.
inline constexpr string_view set_tries = "Tries";
// This and the next two ping settings only have a lower limit of 1.
inline constexpr string_view set_ping_probes_count = "PingProbesCount";
inline constexpr string_view set_ping_probe_timeout = "PingProbeTimeout";
inline constexpr string_view set_ping_ttl = "PingTtl";
inline constexpr string_view set_ping_loose_match = "PingLooseMatch";
// Limited to 1 through 65535, the range set_max_concurrent_pings accepts.
inline constexpr string_view set_max_concurrent_pings = "MaxConcurrentPings";

// ---- Log tags ----
inline constexpr string_view tag_capabilities = "CAPABILITIES";
// Log tags are all in upper case.
inline constexpr string_view tag_warning = "WARNING";
inline constexpr string_view tag_settings = "SETTINGS";

// ---- Messages ----
inline constexpr string_view ignoring_option = "Ignoring option: ";
// Ends in ": " so the unrecognized name can follow directly.
inline constexpr string_view unrecognized_option_log = "Unrecognized option: ";
inline constexpr string_view unrecognized_setting_log = "Unrecognized setting: ";
// Differs from missing_Host only in the case of "Host", and the two are used in different places.
inline constexpr string_view missing_host = "Missing host";  // the command line
inline constexpr string_view missing_Host = "Missing Host";  // the input check
inline constexpr string_view missing_query_type = "Missing query type";
inline constexpr string_view duplicate_host = "Duplicate host";
// These fragments are spaced so that option_prefix, the option's name and requires_argument read
// as one sentence, and likewise with argument_is_invalid.
inline constexpr string_view option_prefix = "Option ";
inline constexpr string_view requires_argument = " requires an argument";
inline constexpr string_view argument_is_invalid = " argument is invalid";
inline constexpr string_view unrecognized_option = "Unrecognized option ";
// Ends with a blank so it can be followed by value_is_invalid_reason and the reason.
inline constexpr string_view cache_path_option = "Cache path option ";
inline constexpr string_view subnet_option = "EDNS client subnet option ";
inline constexpr string_view value_is_invalid_reason = " value is invalid. reason: ";
// These pieces are spaced to join as prefix, name, is_supposed_to_be, the expected kind, and_not,
// the value given.
inline constexpr string_view capability_prefix = "Capability ";
inline constexpr string_view setting_prefix = "Setting ";
inline constexpr string_view is_supposed_to_be = " is supposed to be ";
inline constexpr string_view and_not = " and not ";
inline constexpr string_view not_a_formatted_url = " is not a properly formatted url: ";
// The opening brackets are closed by the joined text; in_url closes the scheme's bracket and opens
// the URL's.
inline constexpr string_view duplicate_destinations = "Duplicate destination hosts: [";
inline constexpr string_view invalid_scheme = "Invalid scheme [";
inline constexpr string_view in_url = "] in url [";

// ---- Version ----
inline constexpr string_view version_tool_word = "Dig";  // replaced in the dig wrapper's version text
// The word written in place of version_tool_word.
inline constexpr string_view version_program_word = "Namewalk";

// ---- Help ----
inline constexpr string_view help =
    "Usage:\n"
    "Namewalk [ -6bcdfghHjLNOSTUV ] [ -C cache_path ] [ -I host1,host2,...,hostN ] [ -l ttl ] [ -m tld_count ] [ -p ping_probe_count ] [ -P ping_probe_timeout ] [ -Q timeout ] [ -r ntries ] [ -s subnet ] [ -t type ] [ -w timeout ] [ -x concurrent_pings ] [ -X test-ID ] host/addr\n"
    "Options:\n"
    "  -6                                   Enable usage of IPv6. Fallback to IPv4 if needed\n"
    "  -b  --bias-toward-the-best           The server that had the quicker resolution will be chosen 80% of the time\n"
    "  -c  --use-cached-authoritative-tld   Allow the algorithm to skip query to Top Level Domain if present in cache.\n"
    "  -C path --cache-path path            Path to a readable and writable file to use to use for caching purposes. If the file doesn't exist will be created\n"
    "                                       If the parameter is missing the program\n"
    "                                       will reuse only results of the current run.\n"
    "  -d  --debug                          Debug mode on\n"
    "  -f  --next-server-on-failure         If an authoritative does not respond try the next one\n"
    "                                       If set, --tries/-r will be used as a maximum number\n"
    "                                       of servers to query on failure.\n"
    "  -g  --traversal-mode                 Use DNS Traversal mode as the test type.\n"
    "  -h  --help                           Print this help and exit\n"
    "  -H  --hostname-bind                  Perform an additional query for hostname on BIND servers on address records\n"
    "  -I hosts --tld-host-ignore-list hosts\n"
    "                                       Comma-separated (host1,host2,...,hostN) TLD server hostname list to be ignored during outage detection.\n"
    "  -j  --json                           Provide output in JSON format\n"
    "  -l ttl  --ping-ttl ttl               Set the TTL to use for the ICMP probes. Default: 128\n"
    "  -L  --ping-loose-match               Accept ICMP replies with different IP ID and/or Sequence Number\n"
    "  -m count --tld-server-minimum-failure-count count\n"
    "                                       Set the minimum number of timed out TLD servers required for outage detection.\n"
    "                                       Default: 7\n"
    "  -N  --noedns                         Forbid dig to use EDNS\n"
    "  -O  --enable-network-outage-detection\n"
    "                                       Enable network outage detection and skip ping diagnostics when detected.\n"
    "  -p count  --ping-probes-count count  Set the number of ICMP probes to send per server. Default: 5\n"
    "  -P timeout  --ping-probe-timeout timeout\n"
    "                                       Set the number of seconds to wait for an ICMP probe reply.\n"
    "                                       Default: 2s\n"
    "  -Q timeout  --timeout timeout        Set a maximum timeout in seconds for DNS Namewalk completion. Default: 15\n"
    "  -r ntries  --tries ntries            Set the number of tries to apply on failures. Default: 3\n"
    "                                       If --next-server-on-failure/-f is set, the number of retry\n"
    "                                       per server would be 1 while a maximum of ntries different\n"
    "                                       servers could be queried.\n"
    "  -R  --norecurse                      Forbid dig to send recursive queries\n"
    "  -s subnet  --subnet subnet           Send an EDNS Client Subnet option with the\n"
    "                                       specified IP address or network prefix\n"
    "  -S  --nsid                           Include an EDNS name server ID request in the query\n"
    "  -t type  --query-type type           Specify the query type. Default: A\n"
    "  -T  --tcp                            Use TCP for digging\n"
    "  -U  --udp                            Use UDP for digging\n"
    "  -V  --version                        Print version info and exit\n"
    "  -w timeout  --retry-timeout timeout  Set the number of milliseconds to wait for response to\n"
    "                                       a single query (one query). Default: 1500ms\n"
    "  -x val --max-concurrent-pings=<val>  Set the maximum concurrent ping queries that can be started. Default: 5\n"
    "  -X  --test-id                        Set the test ID for logging purposes\n"
    "\n"
    "Arguments:\n"
    "+     host                             The host to resolve\n";

}  // namespace Network_tools::Namewalk::texts
