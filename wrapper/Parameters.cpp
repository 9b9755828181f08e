/*
 * Holds the base parameter set's shared helpers: the message-carrying exception, the path of the
 * native tool to run, and the range check whose refusal message the timeout setter and derived
 * sets rely on.
 */
#include "wrapper/Parameters.hpp"

#include <utility>

namespace Network_tools {

Parameters::exception::exception(std::string message) : message_(std::move(message)) {}

Parameters::exception::~exception() = default;

const char* Parameters::exception::what() const noexcept { return message_.c_str(); }

Parameters::~Parameters() = default;

std::string Parameters::get_native_tool_executable() const {
    if (tool_dir.empty()) {
        return tool_path;
    }
    // With tool_dir set, only the part after the last '/' is kept: tool_dir "/opt/t/" and
    // tool_path "/usr/bin/ping" give "/opt/t/ping".
    auto slash = tool_path.rfind('/');
    return tool_dir + (slash == std::string::npos ? tool_path : tool_path.substr(slash + 1));
}

void Parameters::set_timeout(int value, int minimum, int maximum) {
    timeout = static_cast<std::uint16_t>(checked("Timeout of ", "", value, minimum, maximum));
}

int Parameters::checked(std::string_view prefix, std::string_view unit, int value, int minimum, int maximum) {
    auto refuse = [&](std::string_view relation, int bound) {
        std::string message(prefix);
        message += std::to_string(value);
        message += unit;
        message += relation;
        message += std::to_string(bound);
        message += unit;
        throw exception(message);
    };
    // Example: checked("Timeout of ", "", 90, 1, 60) throws "Timeout of 90 over the limit of 60".
    if (value > maximum) {
        refuse(" over the limit of ", maximum);
    }
    if (value < minimum) {
        refuse(" under the limit of ", minimum);
    }
    return value;
}

}  // namespace Network_tools
