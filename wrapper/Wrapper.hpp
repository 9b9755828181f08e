#pragma once

// Chief header of the wrapper family: the abstract tool wrapper with its two input paths
// (command line, one line of JSON on standard input), its exits and shared helpers.

#include "wrapper/Address.hpp"
#include "wrapper/Exception.hpp"
#include "wrapper/Json.hpp"
#include "wrapper/Logger.hpp"
#include "wrapper/NameServices.hpp"
#include "wrapper/NativeTool.hpp"
#include "wrapper/Parameters.hpp"
#include "wrapper/TestResult.hpp"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

namespace Network_tools {

// How the fatal and internal-error exits end the process once their text is written: at once,
// with status 1. In-process fuzzing points it at a function that throws, so that one input
// reaching such an exit does not end the whole fuzzing run.
using process_exit_t = void (*)(int status);
extern process_exit_t process_exit;

// Help and version texts travel to the entry point as this exception (code 0): the only
// code-0 exception that is printed on standard output with status 0.
class help_or_version : public exception {
public:
    explicit help_or_version(std::string text);
    ~help_or_version() override;
};

// A fatal or internal-error exit taken on a thread that contains its exits (below): the
// exit's message travels as this exception instead of ending the process.
class contained_exit : public std::runtime_error {
public:
    contained_exit(const std::string& message, int code);
    ~contained_exit() override;
    // The tool's error code of the exit, 0 when the exit named none.
    int error_code() const noexcept { return code_; }

private:
    int code_;
};

// While one lives, the fatal and internal-error exits taken on its thread throw
// contained_exit instead of ending the process: for optional work done beside other threads,
// where ending the process would throw away what the others found.
class exits_contained {
public:
    exits_contained();
    ~exits_contained();
    exits_contained(const exits_contained&) = delete;
    exits_contained& operator=(const exits_contained&) = delete;
};

class Wrapper {
public:
    using capability_errors_t = std::unordered_map<std::string, std::string>;

    Logger* logger;
    time_point_t start_time;
    json::Document capabilities_document;
    json::Document settings_document;
    TestResult test_result;
    std::function<IP::Address(const std::string&, resolution_strategy_t)> resolve_host;
    std::function<pipe_handle(const std::string&, pipe_registry&)> launch_command;
    std::function<std::string(pipe_handle, int&)> read_command_output;
    std::function<std::vector<std::string>()> machine_nameservers;

    explicit Wrapper(Logger& logger);
    Wrapper(const Wrapper&) = delete;
    Wrapper& operator=(const Wrapper&) = delete;

    // Parses the native tool's output into test_result and returns the result text.
    virtual std::string output_to_JSON(const std::string& output) = 0;
    virtual std::string help_message() const = 0;
    virtual std::string version_message() const = 0;
    // Applies one member of "Capabilities" / "Settings".
    virtual void handle_option(json::Value::Member& member) = 0;
    virtual void handle_setting(json::Value::Member& member) = 0;
    // Echoes the request (URL, host or server, protocol, question) into test_result.
    virtual void add_min_options() = 0;
    // The capability that a setting overrides, or the empty string.
    virtual std::string get_capability_related_to_setting(const std::string& setting) const = 0;
    virtual ~Wrapper();
    virtual void input_sanity_check() = 0;
    virtual std::string run() = 0;

    // The stdin input path: one line of JSON within 5 seconds.
    void handle_stdin(std::streambuf* buffer);
    capability_errors_t handle_options(const std::string& line);
    void handle_settings(const std::string& line, capability_errors_t& capability_errors);

    // "Fatal error: " / "Internal error: " + message on standard error, status 1; `code` (the
    // tool's error code, 0 when none) only reaches a thread whose exits are contained.
    [[noreturn]] static void throw_fatal_error(const std::string& message, int code = 0);
    [[noreturn]] static void throw_internal_error(const std::string& message, int code = 0);
    // Records `key` as "common.results.error-code" at (result, step) and throws the
    // exception that carries the document (when JSON output is on) to the entry point.
    [[noreturn]] void throw_exception(int code, const std::string& key, const std::string& message, bool JSON_output,
                                      int result, int step);

    std::vector<std::string> load_nameservers(bool IPv6_wanted);

    // What every tool does around its native command.
    // The log text of a command about to run: the command and " (JSON output: yes|no)".
    static std::string native_input_text(const std::string& command, bool JSON_output);
    // Empty when the executable can be examined, else "Native tool " + executable +
    // " problem. Error: " + errno + " - " + the system's text.
    static std::string native_tool_problem(const std::string& executable);
    // "N/A\n" when the executable cannot be examined, else whatever `version_command` prints.
    // A version command still running after version_timeout_seconds (a tool that hangs, or
    // one that writes without end every line of which the filter drops) is stopped with its
    // process group, and the tool counts as one that cannot be examined: "N/A\n".
    std::string native_tool_version(const std::string& executable, const std::string& version_command) const;
    // Starts the command and reads its whole output and exit status. A command that cannot
    // be started is logged as a warning ("FILE* was nullptr. Error: N - text"), `started` is
    // false and `start_error` holds the error number; the reader then gives the empty text.
    std::string run_native_command(const std::string& command, int& status, bool& started, int& start_error) const;
    // The same for a command that must end by `deadline`: one still running then is stopped
    // with its process group, `stopped` is set and what it wrote so far is returned.
    std::string run_native_command(const std::string& command, int& status, bool& started, int& start_error,
                                   std::chrono::steady_clock::time_point deadline, bool& stopped) const;
    void retrieve_details_from_url(const std::string& url, std::string& mode, std::string& host, int& port) const;

    // How long the stdin path waits for its line.
    static constexpr int stdin_timeout_seconds = 5;
    // How long a native tool's version command may run: a real tool answers at once.
    static constexpr int version_timeout_seconds = 5;

private:
    std::string read_stdin_line(std::streambuf* buffer);
    void parse_input_line(json::Document& document, const std::string& line);
    // Parses the line into `document` and returns its root member `name`, which must be an object.
    json::Value& input_section(json::Document& document, const std::string& line, const std::string& name);
};

// Reads one line from descriptor `fd` into `line` (without its newline): up to its newline, the
// end of input or a descriptor that cannot be read. False when `deadline` passes first (`line`
// then holds what came). The whole line must come by the deadline, not only its first byte; the
// time it takes grows with its length, however long it is.
bool read_line_until(int fd, std::chrono::steady_clock::time_point deadline, std::string& line);

bool GetBool(const json::Value& value);
int GetInt(const json::Value& value);
std::string GetString(const json::Value& value);

// Readers of command-line option arguments (`text` is the parser's current argument).
int retrieve_int_option(const std::string& name, const char* text);
std::string retrieve_string_option(const std::string& name, const char* text);

// Compact JSON text of any value, numbers at full precision.
std::string JSON_to_string(const json::Value& value);

std::vector<std::string> split(const std::string& text, char delimiter);

// An error number as the tools print it: "N - " + the system's text.
std::string errno_text(int number);

}  // namespace Network_tools
