// The closing operations of the ping wrapper: the input check and the run of the native tool.

#include "ping/Texts.hpp"
#include "ping/Wrapper.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace Network_tools::Ping {

namespace {

std::string errno_text(int number) { return std::to_string(number) + " - " + std::strerror(number); }

std::string str(std::string_view text) { return std::string(text); }

}  // namespace

void Wrapper::input_sanity_check() {}

std::string Wrapper::run() {
    start_time = system_now();
    const std::string command = parameters.get_cmd_line();
    logger->write(level_t::info, str(texts::tag_native_input),
                  command + str(parameters.JSON_output ? texts::json_output_yes : texts::json_output_no));
    const std::string executable = parameters.get_native_tool_executable();
    struct stat status_buffer {};
    if (::stat(executable.c_str(), &status_buffer) != 0) {
        throw_fatal_error(err_t::missing_native_tools,
                          str(texts::native_tool) + executable + str(texts::native_tool_problem) + errno_text(errno));
    }
    int status = 0;
    const std::string output = read_command_output(launch_command(command, pipes), status);
    logger->write(level_t::info, str(texts::tag_native_output), output);
    return parameters.JSON_output ? output_to_JSON(output) : output;
}

}  // namespace Network_tools::Ping
