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
    auto slash = tool_path.rfind('/');
    return tool_dir + (slash == std::string::npos ? tool_path : tool_path.substr(slash + 1));
}

void Parameters::set_timeout(int value, int minimum, int maximum) {
    if (value > maximum) {
        throw exception("Timeout of " + std::to_string(value) + " over the limit of " + std::to_string(maximum));
    }
    if (value < minimum) {
        throw exception("Timeout of " + std::to_string(value) + " under the limit of " + std::to_string(minimum));
    }
    timeout = static_cast<std::uint16_t>(value);
}

}  // namespace Network_tools
