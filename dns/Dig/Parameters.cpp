/*
 * Turns one query's fields into the shell command that runs the dig tool, checks the values given
 * to the setters against fixed ranges, and derives the parameters of the delv run that checks the
 * DNSSEC trust chain. The command's options produce what the output parser reads: microsecond
 * query times, header and question lines, and the tool's error messages in the same output.
 */
#include "dns/Dig/Parameters.hpp"

#include "dns/Common.hpp"
#include "wrapper/Exception.hpp"

namespace Network_tools {
namespace Dig {

namespace {

// The tool takes its per-try wait in seconds: whole seconds as an integer, anything else
// with exactly three decimals.
std::string seconds_text(unsigned milliseconds) {
    // For 1500 ms this gives "1.500", for 1050 ms "1.050" after padding the 50 to three digits,
    // and for 2000 ms just "2".
    std::string text = std::to_string(milliseconds / 1000);
    unsigned rest = milliseconds % 1000;
    if (rest != 0) {
        std::string decimals = std::to_string(rest);
        text += "." + std::string(3 - decimals.size(), '0') + decimals;
    }
    return text;
}

}  // namespace

Parameters::Parameters(const std::string& tool_dir_) {
    tool_path = default_tool_path;
    tool_dir = tool_dir_;
    // The default time-out is in seconds; tries and the per-try wait keep their member defaults.
    timeout = default_timeout;
}

Parameters::~Parameters() = default;

// Text from input (name, type, server, subnet) goes in as single shell words.
std::string Parameters::get_cmd_line() const {
    // "-u" prints the query time in microseconds, which the parser divides by 1000; "+comment" and
    // "+question" keep the header and question lines the parser reads.
    std::string command = get_native_tool_executable() + " -u +comment +question";
    // TCP adds "+tcp"; any other set protocol forces UDP and ignores truncation; unset leaves the
    // choice to the tool.
    if (protocol == protocol_t::tcp) {
        command += " +tcp";
    } else if (protocol != protocol_t::unset) {
        command += " +notcp +ignore";
    }
    if (!use_IPv6) {
        command += " -4";
    }
    // A subnet is sent only with EDNS on and a subnet set, that is one with a non-zero family or
    // prefix length.
    if (use_EDNS && (EDNS_client_subnet.family != 0 || EDNS_client_subnet.prefix_length != 0)) {
        command += " +subnet=" + DNS::shell_word(EDNS_client_subnet.to_string());
    }
    // Each run makes a single try, waiting retry_timeout milliseconds, written as seconds.
    command += " +cd +tries=1 +timeout=" + seconds_text(retry_timeout);
    if (use_DNSSEC) {
        command += " +dnssec";
    }
    if (!use_recursion) {
        command += " +norecurse";
    }
    if (!server.empty()) {
        command += " @" + DNS::shell_word(server);
    }
    if (server_port != 0) {
        command += " -p " + std::to_string(server_port);
    }
    if (!use_EDNS) {
        command += " +noedns";
    }
    // A hostname.bind query uses neither the name nor the query type.
    if (query_kind == query_kind_t::hostname_bind) {
        command += " hostname.bind txt chaos";
    } else {
        // The NSID request needs EDNS; without it an NSID query runs as a plain typed query.
        if (use_EDNS && query_kind == query_kind_t::nsid) {
            command += " +nsid -t " + DNS::shell_word(query_type);
        } else if (query_kind == query_kind_t::reverse) {
            // A reverse lookup passes no type: -x asks for the address's PTR record.
            command += " -x";
        } else {
            command += " -t " + DNS::shell_word(query_type);
        }
        command += " " + DNS::name_word(name);
    }
    // Error messages go to the same stream, so a "dig:" line reaches the parser.
    command += " 2>&1";
    return command;
}

void Parameters::set_server_port(int port) {
    // Ports outside 0 to 65535 are refused before narrowing to 16 bits.
    server_port = static_cast<std::uint16_t>(DNS::checked_range("Port ", port, 0, 65535));
}

void Parameters::set_DNSSEC_server_port(int port) {
    DNSSEC_server_port = static_cast<std::uint16_t>(DNS::checked_range("DNSSEC Port ", port, 0, 65535));
}

void Parameters::set_tries(int value) { tries = static_cast<std::uint8_t>(DNS::checked_range("Tries of ", value, 1, 5)); }

void Parameters::set_retry_timeout(int value) {
    // 500 to 5000 milliseconds, so the command's wait runs from 0.5 to 5 seconds.
    retry_timeout = static_cast<std::uint16_t>(DNS::checked_range("Retry timeout of ", value, 500, 5000));
}

void Parameters::set_protocol(protocol_t value) { protocol = DNS::checked_protocol(value); }

void Parameters::set_EDNS_client_subnet(const std::string& text) { EDNS_client_subnet = DNS::checked_subnet(text); }

void Parameters::set_query_type(const std::string& text) { query_type = DNS::checked_query_type(text); }

Delv::Parameters Parameters::to_delv() const {
    Delv::Parameters delv(tool_dir);
    delv.name = DNS::lower_case(name);
    delv.query_type = DNS::lower_case(query_type);
    // The chain of what dig asked: for a reverse lookup, the PTR record of the address's name.
    const std::string reverse = query_kind == query_kind_t::reverse ? DNS::reverse_name(name) : std::string();
    if (!reverse.empty()) {
        delv.name = reverse;
        delv.query_type = "ptr";
    }
    delv.server = DNSSEC_server;
    delv.set_server_port(DNSSEC_server_port);
    delv.protocol = DNS::checked_protocol(protocol);
    delv.JSON_output = JSON_output;
    delv.use_IPv6 = use_IPv6;
    return delv;
}

}  // namespace Dig
}  // namespace Network_tools
