/*
 * Builds the ping wrapper from a command line, from a JSON line on a stream, or from a prepared
 * parameter set, and turns failures into errors that carry a ping error key. throw_exception
 * records the key in the result document through the base class. When the base class fails with
 * the framework's code 0, it throws the tool's error instead, keeping the document for JSON
 * output.
 */
#include "ping/Wrapper.hpp"

#include "ping/Texts.hpp"
#include "wrapper/Program.hpp"


namespace Network_tools::Ping {

Wrapper::Wrapper(int argc, char** argv, Logger& logger_, const std::string& tool_dir)
    : Network_tools::Wrapper(logger_), parameters(tool_dir) {
    // A missing argument vector counts as a missing host and ends in a fatal error.
    if (argv == nullptr || argc < 1) {
        throw_fatal_error(err_t::missing_host, std::string(texts::missing_destination));
    }
    try {
        handle_input(argc, argv);
    } catch (const help_or_version& request) {
        add_min_options();
        // The host name is recorded before help or version leaves, and the request is thrown again
        // from its text.
        throw help_or_version(request.what());
    }
    add_min_options();
}

Wrapper::Wrapper(Logger& logger_, const std::string& tool_dir, std::streambuf* input)
    : Network_tools::Wrapper(logger_), parameters(tool_dir) {
    // A request in JSON always gets its answer in JSON.
    parameters.JSON_output = true;
    handle_stdin(input);
}

Wrapper::Wrapper(Logger& logger_, const Parameters& prepared) : Network_tools::Wrapper(logger_), parameters(prepared) {
    add_min_options();
}

Wrapper::~Wrapper() = default;

void Wrapper::throw_fatal_error(err_t code, const std::string& message) {
    // The key follows the message in parentheses, e.g. "Missing destination (<key>)".
    Network_tools::Wrapper::throw_fatal_error(message + " (" + err_to_string(code) + ")", static_cast<int>(code));
}

void Wrapper::throw_exception(err_t code, const std::string& message) {
    const std::string key = err_to_string(code);
    try {
        switch (code) {
            // These five codes keep their message in the document as error details; the other
            // codes carry it only in the exception.
            case err_t::destination_unreachable:
            case err_t::address_failure:
            case err_t::network_unreachable:
            case err_t::destination_unrecognized:
            case err_t::sack_issue:
                test_result.add_other_data(std::string(texts::key_error_details), message, 0, 0);
                break;
            default: break;
        }
        Network_tools::Wrapper::throw_exception(static_cast<int>(code), key, message, parameters.JSON_output, 0, 0);
    } catch (const help_or_version&) {
        throw;
    } catch (const exception& e) {
        // A nonzero code is already the tool's error and passes on unchanged.
        if (e.error_code() != 0) {
            throw;
        }
        // The document cannot take the key (a saved document of another shape): the error
        // still leaves as this tool's error, with the document as it stands.
        throw exception(message + " (" + key + ")", static_cast<int>(code),
                        parameters.JSON_output ? test_result.to_string() : std::string());
    }
}

std::string Wrapper::help_message() const {
    return std::string(texts::help_first_line) + program().usage_name + std::string(texts::help_after_usage_name);
}

std::string Wrapper::version_message() const {
    std::string text =
        std::string(texts::version_prefix) + std::string(texts::version) + std::string(texts::version_for_linux);
    const std::string executable = parameters.get_native_tool_executable();
    // The tool's version word comes from running the executable with the version pipeline
    // appended.
    return text + native_tool_version(executable, executable + std::string(texts::version_command));
}

void Wrapper::add_min_options() {
    // An empty host records nothing.
    if (!parameters.host.empty()) {
        test_result.add_other_data(std::string(texts::key_host_name), parameters.host, 0, 0);
    }
}

std::string Wrapper::get_capability_related_to_setting(const std::string& setting) const {
    // Only the Timeout setting has a related capability; any other setting gets an empty string.
    return setting == texts::set_timeout ? std::string(texts::cap_max_step_time) : std::string();
}

}  // namespace Network_tools::Ping
