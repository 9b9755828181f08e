/*
 * Reads one line of JSON input from stdin under a deadline, applies each member of its
 * "Capabilities" object through handle_option and then each member of its "Settings" object
 * through handle_setting, and ends with a fatal error if a failed capability has no related
 * setting. Fatal and internal errors end the process through process_exit, unless an
 * exits_contained scope is open on the calling thread; then they throw contained_exit instead.
 * Native tools run through the replaceable launch_command and read_command_output members, with or
 * without a deadline. Free helpers handle typed JSON access, option text, URL splitting and errno
 * text.
 */
#include "wrapper/Wrapper.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <stdexcept>
#include <unistd.h>

namespace Network_tools {

// std::_Exit by default, which runs neither static destructors nor atexit handlers; any other
// function of the same type can be put in its place.
process_exit_t process_exit = std::_Exit;

namespace {
// The second exit keeps the [[noreturn]] promise even when process_exit has been replaced by a
// function that returns.
[[noreturn]] void end_process() {
    process_exit(1);
    std::_Exit(1);  // a replacement that returns still ends here
}

// Per thread, so a scope opened on one worker changes how errors end only on that worker; it
// counts scopes, so nested ones work.
thread_local int exits_contained_depth = 0;

// The room a line read from descriptor `fd` may need at once: what is left of a regular file
// (input redirected from one), up to a bound; 0 for anything else, whose length is unknown.
// Made before the first read, the room is touched only as the line fills it, so a long line is
// neither copied as its string grows nor first touched twice; beyond the bound (a huge or sparse
// file) the line grows as one from a pipe does.
std::size_t room_for_line(int fd) {
    // 256 MiB: the most that is reserved up front, whatever the file's size.
    constexpr off_t most = off_t{256} * 1024 * 1024;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return 0;
    }
    // Only what is still to be read counts: a 1000-byte file read from offset 200 gives 800, and
    // an offset at or past the end gives 0.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || status.st_size <= at) {
        return 0;
    }
    return static_cast<std::size_t>(std::min(status.st_size - at, most));
}
}  // namespace

contained_exit::contained_exit(const std::string& message, int code) : std::runtime_error(message), code_(code) {}

contained_exit::~contained_exit() = default;

// Construction and destruction must pair on the same thread, since the depth is thread-local.
exits_contained::exits_contained() { ++exits_contained_depth; }

exits_contained::~exits_contained() { --exits_contained_depth; }

// Code 0 and an empty document: the text travels only as the message.
help_or_version::help_or_version(std::string text) : exception(std::move(text), 0, "") {}

help_or_version::~help_or_version() = default;

// The four replaceable members start at the real helpers; the cast picks the
// get_machine_nameservers overload that takes no arguments.
Wrapper::Wrapper(Logger& logger_)
    : logger(&logger_),
      start_time(system_now()),
      test_result(logger_),
      resolve_host(host_to_IP),
      launch_command(launch_bash_command),
      read_command_output(parse_bash_command_output),
      machine_nameservers(static_cast<std::vector<std::string> (*)()>(get_machine_nameservers)) {}

Wrapper::~Wrapper() = default;

// These exits may be taken on a worker thread while others run: end the process at once,
// without running static destructors under their feet.
void Wrapper::throw_fatal_error(const std::string& message, int code) {
    // Inside a contained scope the caller catches contained_exit and decides what to do; the
    // message is not printed here.
    if (exits_contained_depth > 0) {
        throw contained_exit(message, code);
    }
    std::cerr << "Fatal error: " << message << std::endl;
    end_process();
}

void Wrapper::throw_internal_error(const std::string& message, int code) {
    if (exits_contained_depth > 0) {
        throw contained_exit(message, code);
    }
    std::cerr << "Internal error: " << message << std::endl;
    end_process();
}

// The key is stored in the (result, step) level's OtherData before serialising, so the document
// carried by the exception already holds the error code; without JSON output the document is
// empty. The message becomes, for example, "No route (net.unreachable)".
void Wrapper::throw_exception(int code, const std::string& key, const std::string& message, bool JSON_output,
                              int result, int step) {
    test_result.add_other_data("common.results.error-code", key, result, step);
    std::string document = JSON_output ? test_result.to_string() : std::string();
    throw exception(message + " (" + key + ")", code, document);
}

std::string Wrapper::read_stdin_line(std::streambuf* buffer) {
    // Only the real stdin gets the deadline: it is read directly on STDIN_FILENO, while any other
    // buffer is read with a plain getline that waits as long as it needs.
    if (buffer != std::cin.rdbuf()) {
        std::istream in(buffer);
        std::string line;
        std::getline(in, line);
        return line;
    }
    std::string line;
    if (!read_line_until(STDIN_FILENO, std::chrono::steady_clock::now() + std::chrono::seconds(stdin_timeout_seconds),
                         line)) {
        throw_fatal_error("Timeout on receiving STDIN input");
    }
    return line;
}

// Returns false only on timeout. Otherwise line holds the text before the first newline, or
// everything read before the end of input or a poll or read error.
bool read_line_until(int fd, std::chrono::steady_clock::time_point deadline, std::string& line) {
    using clock = std::chrono::steady_clock;
    line.clear();
    try {
        // reserve may throw for a size it cannot meet; reading then goes on without the
        // reservation.
        line.reserve(room_for_line(fd));
    } catch (const std::exception&) {
        // No room to spare: the line grows as it arrives.
    }
    // Large reads, and each one searched alone for the line's end.
    std::vector<char> chunk(64 * 1024);
    while (true) {
        // Recomputed on every pass, so retries after EINTR or EAGAIN never extend the deadline;
        // the cast truncates, so less than a millisecond left counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd ready_fd{fd, POLLIN, 0};
        int ready = ::poll(&ready_fd, 1, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // unreadable: whatever arrived is the line
        }
        if (ready == 0) {
            return false;
        }
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            break;  // end of input
        }
        // Only the chunk just read is searched, so the earlier part of a long line is never
        // searched again.
        const auto* end = static_cast<const char*>(std::memchr(chunk.data(), '\n', static_cast<std::size_t>(n)));
        line.append(chunk.data(), end != nullptr ? static_cast<std::size_t>(end - chunk.data()) : static_cast<std::size_t>(n));
        if (end != nullptr) {
            break;
        }
    }
    return true;
}

// The order matters. Options first collect the capability failures. Then the error codes that
// handle_option may have recorded are removed from step 0, result 0 and the root. Then each
// setting clears the failure of its related capability. add_min_options runs on both the normal
// path and the exception path.
void Wrapper::handle_stdin(std::streambuf* buffer) {
    if (buffer == nullptr) {
        throw_fatal_error("Bad input (streambuf is nullptr)");
    }
    const std::string line = read_stdin_line(buffer);
    try {
        capability_errors_t capability_errors = handle_options(line);
        test_result.remove_other_data("common.results.error-code", 0, 0);
        test_result.remove_other_data("common.results.error-code", 0, -1);
        test_result.remove_other_data("common.results.error-code", -1, -1);
        handle_settings(line, capability_errors);
        if (!capability_errors.empty()) {
            for (const auto& [name, message] : capability_errors) {
                logger->write(level_t::error, "ERROR",
                              "Capability " + name + " is malformed and no related Setting is available");
            }
            throw_fatal_error(capability_errors.begin()->second);
        }
    } catch (const exception&) {
        add_min_options();
        throw;
    }
    add_min_options();
}

void Wrapper::parse_input_line(json::Document& document, const std::string& line) {
    rapidjson::ParseErrorCode error;
    if (!json::parse_bounded(document, line, error)) {
        throw_fatal_error(json::parse_error_text(error));
    }
}

// Each call parses the whole line again into the given document. The returned reference points
// into that document and stays valid until it is parsed again. A default iterator stands in when
// the root is not an object, so FindMember is never called on a non-object.
json::Value& Wrapper::input_section(json::Document& document, const std::string& line,
                                         const std::string& name) {
    parse_input_line(document, line);
    auto section = document.IsObject() ? document.FindMember(name.c_str()) : json::Value::MemberIterator();
    if (!document.IsObject() || section == document.MemberEnd()) {
        throw_fatal_error("Cannot find " + name + " in input");
    }
    if (!section->value.IsObject()) {
        throw_fatal_error(name + " is not an object");
    }
    return section->value;
}

// A failing capability does not stop the loop: its message is logged as a warning and kept under
// its name, and the remaining capabilities are still handled.
Wrapper::capability_errors_t Wrapper::handle_options(const std::string& line) {
    json::Value& capabilities = input_section(capabilities_document, line, "Capabilities");
    capability_errors_t errors;
    for (auto& member : capabilities.GetObject()) {
        std::string failure;
        try {
            handle_option(member);
            continue;
        } catch (const exception& e) {
            failure = e.what();
        } catch (const Parameters::exception& e) {
            failure = e.what();
        }
        logger->write(level_t::warning, "WARNING", failure);
        errors[std::string(member.name.GetString(), member.name.GetStringLength())] = failure;
    }
    return errors;
}

void Wrapper::handle_settings(const std::string& line, capability_errors_t& capability_errors) {
    json::Value& settings = input_section(settings_document, line, "Settings");
    for (auto& member : settings.GetObject()) {
        handle_setting(member);
        // Erasing a name that is not there does nothing, so a setting with no failed capability is
        // harmless.
        capability_errors.erase(
            get_capability_related_to_setting(std::string(member.name.GetString(), member.name.GetStringLength())));
    }
}

// IPv4 servers are always kept and IPv6 ones only when wanted; an entry that fails either the
// quick check or the Address constructor is skipped, and the machine's order is kept.
std::vector<std::string> Wrapper::load_nameservers(bool IPv6_wanted) {
    std::vector<std::string> kept;
    for (const auto& entry : machine_nameservers()) {
        if (!IP::is_address(entry)) {
            continue;
        }
        try {
            IP::Address address(entry);
            if (address.family == AF_INET || (IPv6_wanted && address.family == AF_INET6)) {
                kept.push_back(entry);
            }
        } catch (const exception&) {
            // not an address after all: skipped like any other malformed entry
        }
    }
    return kept;
}

std::string Wrapper::native_input_text(const std::string& command, bool JSON_output) {
    return command + " (JSON output: " + (JSON_output ? "yes" : "no") + ")";
}

std::string Wrapper::native_tool_problem(const std::string& executable) {
    struct stat status {};
    if (::stat(executable.c_str(), &status) == 0) {
        return std::string();
    }
    // Saved at once, before building the message can change errno.
    const int number = errno;
    return "Native tool " + executable + " problem. Error: " + errno_text(number);
}

// "N/A\n" both when the executable does not exist and when the version command does not finish
// within version_timeout_seconds.
std::string Wrapper::native_tool_version(const std::string& executable, const std::string& version_command) const {
    struct stat status {};
    if (::stat(executable.c_str(), &status) != 0) {
        return "N/A\n";
    }
    int exit_status = 0;
    bool stopped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(version_timeout_seconds);
    std::string text =
        parse_bash_command_output_until(launch_command(version_command, pipes), exit_status, deadline, stopped);
    return stopped ? std::string("N/A\n") : text;
}

std::string Wrapper::run_native_command(const std::string& command, int& status, bool& started,
                                        int& start_error) const {
    bool stopped = false;
    // The maximum time point means no deadline, and the overload below takes the unbounded
    // read_command_output path.
    return run_native_command(command, status, started, start_error, std::chrono::steady_clock::time_point::max(),
                              stopped);
}

std::string Wrapper::run_native_command(const std::string& command, int& status, bool& started, int& start_error,
                                        std::chrono::steady_clock::time_point deadline, bool& stopped) const {
    status = 0;
    stopped = false;
    // Cleared first, so start_error reports only what the launch itself set.
    errno = 0;
    pipe_handle pipe = launch_command(command, pipes);
    started = pipe != nullptr;
    start_error = 0;
    if (!started) {
        start_error = errno;
        logger->write(level_t::warning, "WARNING", "FILE* was nullptr. Error: " + errno_text(start_error));
    }
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        return read_command_output(std::move(pipe), status);
    }
    return parse_bash_command_output_until(std::move(pipe), status, deadline, stopped);
}

void Wrapper::retrieve_details_from_url(const std::string& url, std::string& mode, std::string& host,
                                        int& port) const {
    auto separator = url.find("://");
    if (separator == std::string::npos) {
        throw exception("Missing ://", 0, "");
    }
    mode = url.substr(0, separator);
    host = url.substr(separator + 3);
    port = 0;
    std::size_t search_from = 0;
    bool port_possible = true;
    auto bracket = host.find('[');
    if (bracket != std::string::npos) {
        host.erase(0, bracket + 1);
        auto closing = host.find(']');
        if (closing != std::string::npos) {
            host.erase(closing, 1);
            search_from = closing;
        } else {
            port_possible = false;
        }
    }
    auto slash = host.find('/');
    if (slash != std::string::npos) {
        host.erase(slash);
    }
    if (!port_possible) {
        return;
    }
    auto colon = host.find(':', search_from);
    if (colon == std::string::npos) {
        return;
    }
    const std::string port_text = host.substr(colon + 1);
    host.erase(colon);
    const char* begin = port_text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    // An empty port ("host:") stops strtol at once and counts as not an integer; "80x" passes this
    // check and fails the next one.
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        throw exception("Port is not integer", 0, "");
    }
    if (*end != '\0') {
        throw exception("Port is not totally integer", 0, "");
    }
    port = static_cast<int>(value);
}

// These typed getters throw invalid_argument naming the expected type instead of relying on
// rapidjson's asserts.
bool GetBool(const json::Value& value) {
    if (!value.IsBool()) {
        throw std::invalid_argument("Bool");
    }
    return value.GetBool();
}

int GetInt(const json::Value& value) {
    if (!value.IsInt()) {
        throw std::invalid_argument("Int");
    }
    return value.GetInt();
}

std::string GetString(const json::Value& value) {
    if (!value.IsString()) {
        throw std::invalid_argument("String");
    }
    return std::string(value.GetString());
}

// Missing or empty text gives length_error. Unparsable or out-of-range text gives length_error
// when it starts with '-', as when the next option was taken for the value, and invalid_argument
// otherwise. "-5" parses as -5, "-x" gives length_error and "12a" gives invalid_argument.
int retrieve_int_option(const std::string& name, const char* text) {
    if (text == nullptr || *text == '\0') {
        throw std::length_error(name);
    }
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        if (text[0] == '-') {
            throw std::length_error(name);
        }
        throw std::invalid_argument(name);
    }
    if (*end != '\0') {
        throw std::invalid_argument(name);
    }
    return static_cast<int>(value);
}

std::string retrieve_string_option(const std::string& name, const char* text) {
    // A leading '-' counts as a missing value, so a string option can never start with one.
    if (text == nullptr || *text == '\0' || text[0] == '-') {
        throw std::length_error(name);
    }
    return text;
}

std::string JSON_to_string(const json::Value& value) {
    json::StringBuffer buffer;
    json::Writer writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The number, " - ", then strerror's text for it.
std::string errno_text(int number) { return std::to_string(number) + " - " + std::strerror(number); }

// getline keeps empty pieces between delimiters but not after a trailing one: "a,,b" gives three
// pieces, "a," one, and "" none.
std::vector<std::string> split(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    std::istringstream in(text);
    std::string piece;
    while (std::getline(in, piece, delimiter)) {
        pieces.push_back(piece);
    }
    return pieces;
}

}  // namespace Network_tools
