/*
 * Builds the dig wrapper in one of three ways (from a command line, from one JSON line on a
 * stream, or from a ready parameter set), turns command-line options into that parameter set, and
 * writes the help and version texts. The command-line constructor reads every option first and
 * only then calls add_min_options, and it also calls add_min_options on the help and version path.
 * The stream constructor turns JSON output on before it reads its input. Errors leave in two ways:
 * throw_fatal_error hands off to the shared DNS helper, while throw_exception first records a
 * time-out status and then lets the base wrapper report the error.
 */
#include "dns/Dig/Wrapper.hpp"

#include "dns/Common.hpp"
#include "dns/Delv/Wrapper.hpp"
#include "dns/Dig/Keys.hpp"
#include "wrapper/OptionScanner.hpp"
#include "wrapper/Program.hpp"

#include <stdexcept>

namespace Network_tools {
namespace Dig {

Wrapper::Wrapper(int argc, char** argv, Logger& logger_, const std::string& tool_dir)
    : Network_tools::Wrapper(logger_), parameters(tool_dir) {
    // A null argv or a zero count has no program name for the option scanner to skip, so the run
    // ends here before any option is read.
    if (argv == nullptr || argc < 1) {
        throw_fatal_error(err_t::missing_query_type, "Missing query type");
    }
    try {
        handle_input(argc, argv);
    } catch (const help_or_version& e) {
        // The minimum options are still added on the help and version path, and a new
        // help_or_version is thrown that carries the same text.
        add_min_options();
        throw help_or_version(e.what());
    }
    add_min_options();
}

Wrapper::Wrapper(Logger& logger_, const std::string& tool_dir, std::streambuf* input)
    : Network_tools::Wrapper(logger_), parameters(tool_dir) {
    // throw_exception reads this flag, so any throw_exception call made while the stream is read
    // already reports with the JSON document.
    parameters.JSON_output = true;
    handle_stdin(input);
}

// This constructor reads no input and adds no minimum options, so a caller such as
// run_hostname_bind calls add_min_options itself.
Wrapper::Wrapper(Logger& logger_, const Parameters& parameters_)
    : Network_tools::Wrapper(logger_), parameters(parameters_) {}

// The destructor is defined here, where Delv/Wrapper.hpp is included, because the unique_ptr to
// Delv::Wrapper needs the complete type to delete it; the header only forward-declares that class.
Wrapper::~Wrapper() {
    delv_wrapper.reset();
    hostname_bind_wrapper.reset();
}

void Wrapper::handle_input(int argc, char** argv) {
    // The default logging threshold is 5, and -d lowers it to 1. It is set before the loop so that
    // -d wins wherever it appears on the line.
    logger->threshold = 5;
    // Each long name maps to the same code as its short letter, so both forms reach the same case
    // below. The all-null entry ends the table.
    static const option long_options[] = {
        {"6", no_argument, nullptr, '6'},
        {"debug", no_argument, nullptr, 'd'},
        {"dnssec", no_argument, nullptr, 'D'},
        {"dnssec-server", required_argument, nullptr, 'E'},
        {"help", no_argument, nullptr, 'h'},
        {"hostname-bind", no_argument, nullptr, 'H'},
        {"json", no_argument, nullptr, 'j'},
        {"server", required_argument, nullptr, 'n'},
        {"noedns", no_argument, nullptr, 'N'},
        {"force-os-behavior", no_argument, nullptr, 'o'},
        {"port", required_argument, nullptr, 'p'},
        {"dnssec-port", required_argument, nullptr, 'P'},
        {"timeout", required_argument, nullptr, 'Q'},
        {"tries", required_argument, nullptr, 'r'},
        {"norecurse", no_argument, nullptr, 'R'},
        {"subnet", required_argument, nullptr, 's'},
        {"nsid", no_argument, nullptr, 'S'},
        {"query-type", required_argument, nullptr, 't'},
        {"tcp", no_argument, nullptr, 'T'},
        {"udp", no_argument, nullptr, 'U'},
        {"version", no_argument, nullptr, 'V'},
        {"retry-timeout", required_argument, nullptr, 'w'},
        {"reverse-lookup", no_argument, nullptr, 'x'},
        {"test-id", required_argument, nullptr, 'X'},
        {nullptr, 0, nullptr, 0},
    };
    // The leading ':' makes a missing value come back as ':' rather than as the unknown-option
    // code. A letter followed by ':' takes a value. The string contains 'l', but no case handles
    // it, so 'l' falls to default.
    Option_scanner scanner(argc, argv, ":6dDE:hHjln:Nop:P:Q:r:Rs:St:TUVw:xX:", long_options);
    // This adapter lets the DNS helpers, which work with plain int codes, end the run through
    // throw_fatal_error.
    const auto fatal = [](int code, const std::string& message) {
        throw_fatal_error(static_cast<err_t>(code), message);
    };
    int c;
    while ((c = scanner.next()) != -1) {
        const std::string name = scanner.name();
        const char* value = scanner.value();
        // The value is converted only when an apply_option callback calls text or number, so a
        // value that does not convert fails inside apply_option, which holds the fatal handler.
        const auto text = [&] { return retrieve_string_option(name, value); };
        const auto number = [&] { return retrieve_int_option(name, value); };
        switch (c) {
            case '6': parameters.use_IPv6 = true; break;
            case 'd': logger->threshold = 1; break;
            case 'D': parameters.use_DNSSEC = true; break;
            case 'E': DNS::apply_option(name, [&] { parameters.DNSSEC_server = text(); }, fatal); break;
            case 'h': throw help_or_version(help_message());
            case 'H': hostname_bind_mode = true; break;
            case 'j': parameters.JSON_output = true; break;
            case 'n': DNS::apply_option(name, [&] { parameters.server = text(); }, fatal); break;
            case 'N': parameters.use_EDNS = false; break;
            case 'o': parameters.force_OS_behavior = true; break;
            case 'p': DNS::apply_option(name, [&] { parameters.set_server_port(number()); }, fatal); break;
            case 'P': DNS::apply_option(name, [&] { parameters.set_DNSSEC_server_port(number()); }, fatal); break;
            // set_timeout receives 5 and 300 along with the value.
            case 'Q': DNS::apply_option(name, [&] { parameters.set_timeout(number(), 5, 300); }, fatal); break;
            case 'r': DNS::apply_option(name, [&] { parameters.set_tries(number()); }, fatal); break;
            case 'R': parameters.use_recursion = false; break;
            case 's':
                // Only -s and -t pass DNS::wrong_argument_value to apply_option as an extra
                // argument.
                DNS::apply_option(name, [&] { parameters.set_EDNS_client_subnet(text()); }, fatal,
                                  DNS::wrong_argument_value);
                break;
            case 'S': parameters.query_kind = query_kind_t::nsid; break;
            case 't':
                DNS::apply_option(name, [&] { parameters.set_query_type(text()); }, fatal, DNS::wrong_argument_value);
                break;
            case 'T': parameters.protocol = protocol_t::tcp; break;
            case 'U': parameters.set_protocol(protocol_t::udp); break;
            case 'V': throw help_or_version(version_message());
            case 'w': DNS::apply_option(name, [&] { parameters.set_retry_timeout(number()); }, fatal); break;
            // -x only sets the type to "ptr". input_sanity_check switches the query to the reverse
            // kind later, and only when the name is an IP address.
            case 'x': parameters.query_type = "ptr"; break;
            case 'X': DNS::apply_option(name, [&] { logger->test_id = text(); }, fatal); break;
            case ':':
                throw_fatal_error(err_t::missing_argument_value, "Option " + scanner.element() + " requires an argument");
            default:  // unknown letters and long names, misused long options, and "l"
                throw_fatal_error(err_t::unrecognized_argument, "Unrecognized option " + scanner.element());
        }
    }
    // The host comes from the arguments left over after the last option, and DNS::host_argument
    // reports through the same fatal handler.
    parameters.name = DNS::host_argument(scanner.remaining(), fatal);
}

std::string Wrapper::help_message() const {
    // The defaults shown are those of a fresh parameter set, whatever this query changed.
    const Parameters defaults;
    // The port defaults are read from a fresh Parameters, so options on this command line never
    // change the help text.
    const std::string port = std::to_string(defaults.server_port);
    const std::string DNSSEC_port = std::to_string(defaults.DNSSEC_server_port);
    return "Usage:\n" + program().usage_name +
           " [ -6dDhHjNoRSTUVx ] [ -E DNSSEC server ] [ -n server ] [ -p port ] [ -P DNSSEC port ] [ -Q timeout ] "
           "[ -r ntries ] [ -s subnet ] [ -t type ] [ -w timeout ] [ -X test-ID ] host/addr\n"
           "Options:\n"
           "  -6                          Enable usage of IPv6. Fallback to IPv4 if needed\n"
           "  -d  --debug                 Debug mode on\n"
           "  -D  --dnssec                Requests that DNSSEC records be sent\n"
           "  -E server --dnssec-server=server\n"
           "                              The name or IP address of the recursive name server to query for DNSSEC\n"
           "  -h  --help                  Read this help and exit\n"
           "  -H  --hostname-bind         Perform an additional query for hostname on BIND servers\n"
           "  -j  --json                  Provide output in JSON format\n"
           "  -n server --server=server   The name or IP address of the name server to query\n"
           "  -N  --noedns                Forbid dig to use EDNS\n"
           "  -o  --force-os-behavior     Force the resolution of the nameserver to use the same behavior of the OS\n"
           "  -p port  --port=port        Set the DNS server port to use. Default: " + port + "\n"
           "  -P port  --dnssec-port=port\n"
           "                              Set the DNSSEC server port to use. Default: " + DNSSEC_port + "\n"
           "  -Q timeout  --timeout=timeout\n"
           "                              Set a max timeout for dig to be completed. Default: " +
           std::to_string(defaults.timeout) + "\n" +
           "  -r ntries  --tries=ntries   Set the number of tries to apply on failures. Default: " +
           std::to_string(defaults.tries) + "\n" +
           "  -R  --norecurse             Forbid dig to send recursive queries\n"
           "  -s subnet  --subnet =subnet Send an EDNS Client Subnet option with the\n"
           "                              specified IP address or network prefix\n"
           "  -S  --nsid                  Include an EDNS name server ID request in the query\n"
           "  -t type  --query-type=type  Specify the query type. Default: A\n"
           "  -T  --tcp                   Use TCP for digging\n"
           "  -U  --udp                   Use UDP for digging\n"
           "  -V  --version               Print version info and exit\n"
           "  -w timeout  --retry-timeout=timeout\n"
           "                              Set the number of milliseconds to wait for response to\n"
           "                              a single query (one try). Default: " +
           std::to_string(defaults.retry_timeout) + "ms\n" +
           "  -x                          Reverse lookups, for mapping addresses to names\n"
           "  -X  --test-id               Set the test ID for logging purposes\n"
           "\n"
           "Arguments:\n"
           "+     host                    The host to dig to\n";
}

std::string Wrapper::version_message() const {
    // The text asks DNS::tool_version for the version of each native tool. The delv executable
    // comes from the parameter set as converted by to_delv, so a change of tool directory affects
    // both tools.
    return "Dig wrapper " + program().dns_version + " for Linux\nHV_dig version: " +
           DNS::tool_version(*this, parameters.get_native_tool_executable()) +
           "HV_delv version: " + DNS::tool_version(*this, parameters.to_delv().get_native_tool_executable());
}

void Wrapper::throw_fatal_error(err_t code, const std::string& message) {
    // The code is passed twice: once as its name from err_to_string and once as its number.
    DNS::fatal_error(message, err_to_string(code), static_cast<int>(code));
}

void Wrapper::throw_exception(err_t code, const std::string& message) {
    // Only a time-out also writes the status at indices 0, 0. For example, a run that was stopped
    // at its deadline gets "status" set to the time-out name before the error is thrown.
    if (code == err_t::timeout) {
        test_result.add_other_data(keys::status, err_to_string(err_t::timeout), 0, 0);
    }
    // The error leaves through the base wrapper with the same 0, -1 indices that
    // throw_with_details uses for its details. The JSON flag decides whether the document goes
    // with it.
    Network_tools::Wrapper::throw_exception(static_cast<int>(code), err_to_string(code), message,
                                            parameters.JSON_output, 0, -1);
}

}  // namespace Dig
}  // namespace Network_tools
