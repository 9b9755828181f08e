#pragma once

// What the dig and the delv wrappers share: range checks with their message form, the words
// of a native command line that come from input, the tools' version text, the native tool
// check, and the mapping of option errors to the tools' fatal exits.

#include "wrapper/Parameters.hpp"
#include "wrapper/Subnet.hpp"

#include <functional>
#include <string>
#include <vector>

namespace Network_tools {

class Wrapper;

namespace DNS {

// Returns value when it lies in [minimum, maximum]; otherwise throws Parameters::exception
// label + value + " over the limit of " + maximum (or " under the limit of " + minimum).
int checked_range(const std::string& label, int value, int minimum, int maximum);

// Accepts the protocols a DNS query can use (unset, TCP, UDP); throws Parameters::exception
// for the others.
protocol_t checked_protocol(protocol_t value);

// A text from input as one shell word, or nothing at all when it is empty (so an empty
// field leaves the command line as it would be without quoting).
std::string shell_word(const std::string& text);

// The query name as one shell word that the tool reads as a name. A leading '-', '+' or
// '@' would make the tool read the name as an option or a server; the tools take a
// backslash-escaped first character as that character of the name.
std::string name_word(const std::string& name);

// A query type given by the user, lower-cased. Only type mnemonics (letters and digits, such
// as "aaaa" or "type65534") are taken: the type becomes a word of a shell command and an
// argument of the tool, so anything else throws Parameters::exception "Invalid query type: ".
std::string checked_query_type(const std::string& text);

// The subnet of a text ("" gives the empty subnet); a text that does not parse throws
// Parameters::exception "Invalid subnet: " + text.
IP::Subnet checked_subnet(const std::string& text);

// Lower-cased copy (ASCII letters only, as DNS compares names).
std::string lower_case(std::string text);

// True when two names are one DNS name: equal but for the case of ASCII letters (RFC 4343).
bool same_name(const std::string& a, const std::string& b);

// The command that prints the version of a native tool: the second word of each line.
std::string version_cmd_line(const std::string& executable);

// The version text of a DNS tool ("N/A" when it cannot be examined).
std::string tool_version(const Wrapper& wrapper, const std::string& executable);

// Ends the process: "Fatal error: " + message + " (" + key + ")". Where exits are contained
// (an optional extra of a query), `code` travels with the contained exit instead.
[[noreturn]] void fatal_error(const std::string& message, const std::string& key, int code);

// The name that a reverse lookup of an address asks for ("1.7.0.127.in-addr.arpa",
// nibbles under "ip6.arpa"); "" when the text is not an address literal.
std::string reverse_name(const std::string& address);

// True when a resolv.conf's entries name at least one name server the tools can ask: an
// address of either family, an IPv6 one with its scope ("fe80::1%eth0") included.
bool names_a_server(const std::vector<std::string>& entries);

// Option errors common to both tools, by their codes.
inline constexpr int duplicate_host = 1001;
inline constexpr int missing_argument_value = 1004;
inline constexpr int wrong_argument_value = 1007;
inline constexpr int out_of_bounds_argument = 1009;

// Runs action, which reads the value of option `name` and applies it, and ends the process
// through fatal(code, message) on the errors of reading and checking it: a missing value
// (1004), a wrong value (1007), a refused value (1009, or wrong_code when the option
// treats a refused value as wrong).
void apply_option(const std::string& name, const std::function<void()>& action,
                  const std::function<void(int, const std::string&)>& fatal, int refused_code = out_of_bounds_argument);

// The host named by the arguments left after the options: cut before its first '/' and
// lower-cased, "" when none is left; more than one ends through fatal(1001, "Duplicate host").
std::string host_argument(const std::vector<std::string>& arguments,
                          const std::function<void(int, const std::string&)>& fatal);

}  // namespace DNS
}  // namespace Network_tools
