/*
 * Runs delv for one DNSSEC trust-chain query. The command-line constructor scans options into the
 * parameters, while the other constructor takes parameters already built. run() builds and logs
 * the command, checks the executable and runs it until the deadline. Unless the run was stopped, a
 * nonzero exit becomes a fatal error. In JSON mode run() records the measured duration, lets
 * output_to_JSON parse the trace, and marks a tool that never started as an internal error; the
 * JSON-input hooks do nothing.
 */
#include "dns/Delv/Wrapper.hpp"

#include "dns/Common.hpp"
#include "wrapper/OptionScanner.hpp"
#include "wrapper/Program.hpp"

namespace Network_tools {
namespace Delv {

Wrapper::Wrapper(Logger& logger_, const Parameters& parameters_)
    : Network_tools::Wrapper(logger_), parameters(parameters_) {}

Wrapper::Wrapper(int argc, char** argv, Logger& logger_, const std::string& tool_dir)
    : Network_tools::Wrapper(logger_), parameters(tool_dir) {
    // An absent argument vector is reported as a missing query type (14).
    if (argv == nullptr || argc < 1) {
        throw_fatal_error(err_t::missing_query_type, "Missing query type");
    }
    try {
        handle_input(argc, argv);
    } catch (const help_or_version& e) {
        // Help and version text leave the constructor as a new help_or_version carrying the same
        // message.
        throw help_or_version(e.what());
    }
}

Wrapper::~Wrapper() = default;

void Wrapper::handle_option(json::Value::Member&) {}

void Wrapper::handle_setting(json::Value::Member&) {}

void Wrapper::add_min_options() {}

std::string Wrapper::get_capability_related_to_setting(const std::string&) const { return std::string(); }

void Wrapper::input_sanity_check() {}

void Wrapper::throw_fatal_error(err_t code, const std::string& message) {
    DNS::fatal_error(message, err_to_string(code), static_cast<int>(code));
}

void Wrapper::handle_input(int argc, char** argv) {
    // Set before the input is logged, so the INPUT line is written under it; -d lowers it to 1
    // while options are scanned.
    logger->threshold = 5;
    // A null argv[0] starts the joined text empty; the words are joined by single spaces and used
    // only for the log line.
    std::string words = argv[0] == nullptr ? std::string() : argv[0];
    for (int i = 1; i < argc; ++i) {
        words += std::string(" ") + argv[i];
    }
    logger->write(level_t::info, "INPUT", words);

    static const option long_options[] = {
        {"6", no_argument, nullptr, '6'},
        {"debug", no_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {"json", no_argument, nullptr, 'j'},
        {"server", required_argument, nullptr, 'n'},
        {"port", required_argument, nullptr, 'p'},
        {"query-type", required_argument, nullptr, 't'},
        {"tcp", no_argument, nullptr, 'T'},
        {"udp", no_argument, nullptr, 'U'},
        {"version", no_argument, nullptr, 'V'},
        {"test-id", required_argument, nullptr, 'X'},
        {nullptr, 0, nullptr, 0},
    };
    // The leading ':' makes a missing option value come back as ':' rather than as an unknown
    // option, as with getopt.
    Option_scanner scanner(argc, argv, ":6dhjln:p:r:t:TUVX:", long_options);
    // Converts the int codes that the DNS helpers report to err_t for throw_fatal_error.
    const auto fatal = [](int code, const std::string& message) {
        throw_fatal_error(static_cast<err_t>(code), message);
    };
    int c;
    while ((c = scanner.next()) != -1) {
        const std::string name = scanner.name();
        const char* value = scanner.value();
        const auto text = [&] { return retrieve_string_option(name, value); };
        switch (c) {
            case '6': parameters.use_IPv6 = true; break;
            case 'd': logger->threshold = 1; break;
            case 'h': throw help_or_version(help_message());
            case 'j': parameters.JSON_output = true; break;
            case 'n': DNS::apply_option(name, [&] { parameters.server = text(); }, fatal); break;
            case 'p':
                DNS::apply_option(name, [&] { parameters.set_server_port(retrieve_int_option(name, value)); }, fatal);
                break;
            // Lower-cased so that "AAAA" and "aaaa" give the same -t word.
            case 't': DNS::apply_option(name, [&] { parameters.query_type = DNS::lower_case(text()); }, fatal); break;
            // -T and -U overwrite each other, so the last one given wins.
            case 'T': parameters.protocol = protocol_t::tcp; break;
            case 'U': parameters.protocol = protocol_t::udp; break;
            case 'V': throw help_or_version(version_message());
            case 'X': DNS::apply_option(name, [&] { logger->test_id = text(); }, fatal); break;
            case ':':
                throw_fatal_error(err_t::missing_argument_value, "Option " + scanner.element() + " requires an argument");
            default:  // unknown options, and "l" and "r", which the option string names but delv does not take
                throw_fatal_error(err_t::unrecognized_argument, "Unrecognized option " + scanner.last_word());
        }
    }
    // Whatever follows the options must name the host; DNS::host_argument reports a problem
    // through fatal.
    parameters.name = DNS::host_argument(scanner.remaining(), fatal);
}

// The default port shown comes from a fresh Parameters, whose server_port is 0, so the text reads
// "Default: 0", meaning the port is left to the tool.
std::string Wrapper::help_message() const {
    return "Usage:\n" + program().usage_name +
           " [ -6dhjntTUVX ] [ -n server ] [ -p port ] [ -t type ] [ -w timeout ] [ -X test-ID ] host\n"
           "Options:\n"
           "  -6                          Enable usage of IPv6. Fallback to IPv4 if needed\n"
           "  -d  --debug                 Debug mode on\n"
           "  -h  --help                  Read this help and exit\n"
           "  -j  --json                  Provide output in JSON format\n"
           "  -n server --server=server   The name or IP address of the name server to query\n"
           "  -p port  --port=port        Set the DNS server port to use. Default: " +
           std::to_string(Parameters().server_port) + "\n" +
           "  -t type  --query-type=type  Specify the query type. Default: A\n"
           "  -T  --tcp                   Use TCP for delving\n"
           "  -U  --udp                   Use UDP for delving\n"
           "  -V  --version               Print version info and exit\n"
           "  -X  --test-id               Set the test ID for logging purposes\n"
           "\n"
           "Arguments:\n"
           "+     host                    The host to delv to\n";
}

std::string Wrapper::version_message() const {
    // The version is asked of the same executable the command would run.
    return "Delv wrapper " + program().dns_version + " for Linux\nHV_delv version: " +
           DNS::tool_version(*this, parameters.get_native_tool_executable());
}

std::string Wrapper::run() {
    // The command is logged before the executable is checked, so a missing tool still leaves its
    // command line in the log.
    const std::string command = parameters.get_cmd_line();
    logger->write(level_t::notice, "NATIVE INPUT", native_input_text(command, parameters.JSON_output));
    const std::string executable = parameters.get_native_tool_executable();
    const std::string problem = native_tool_problem(executable);
    if (!problem.empty()) {
        throw_fatal_error(err_t::missing_native_tools, problem);
    }
    // The clock starts only after the check, so the measured duration covers the tool's run alone.
    start_time = system_now();
    int status = 0;
    bool started = false;
    int start_error = 0;
    const std::string output = run_native_command(command, status, started, start_error, deadline, stopped);
    const int duration = compute_duration(start_time, system_now());
    logger->write(level_t::info, "NATIVE OUTPUT", output);
    // A stopped run skips the exit-status checks, and its partial trace is still returned or
    // parsed.
    if (stopped) {
        logger->write(level_t::warning, "WARNING", "Native tool stopped at the time-out of the test");
    } else if (status != 0) {
        // These failures of the tool itself are not the query's: nothing can be measured.
        if (output.find("Permission denied") != std::string::npos) {
            // "Permission denied" is looked for first, so an output holding both texts reports
            // missing privileges.
            throw_fatal_error(err_t::missing_privileges, "Missing privileges. Please check permissions of " + executable);
        }
        if (output.find("Transfer not supported") != std::string::npos) {
            throw_fatal_error(err_t::transfer_not_supported, "Transfer not supported");
        }
        // Any other nonzero status has no code of its own and becomes an internal error.
        throw_internal_error("Original tool returned " + std::to_string(status));
    }
    // Plain mode returns the trace unchanged, with no duration and no parsing.
    if (!parameters.JSON_output) {
        return output;
    }
    // Added before parsing, so a ";; time:" line in the trace writes the tool's own figure under
    // the same key afterwards.
    test_result.add_other_data("hv-delv.test.duration.ms", duration, 0, 0);
    std::string document = output_to_JSON(output);
    if (!started) {
        // No trace was made: the empty output must not pass for a chain without errors.
        test_result.add_other_data("common.results.error-code", err_to_string(err_t::internal_error), 0, 0);
        test_result.add_other_data("common.results.error-details", "Cannot start native tool " + executable, 0, 0);
        // Serialized again so that the error keys added after output_to_JSON appear in the
        // document.
        document = test_result.to_string();
    }
    return document;
}

}  // namespace Delv
}  // namespace Network_tools
