/*
 * Builds the shell command that runs the delv tool from the query's fields, and keeps the server
 * port within 0 to 65535.
 */
#include "dns/Delv/Parameters.hpp"

#include "dns/Common.hpp"

namespace Network_tools {
namespace Delv {

Parameters::Parameters(const std::string& tool_dir_) {
    tool_path = default_tool_path;
    tool_dir = tool_dir_;
    timeout = default_timeout;
}

Parameters::~Parameters() = default;

// Text from input (name, type, server) goes in as single shell words.
std::string Parameters::get_cmd_line() const {
    std::string command = get_native_tool_executable();
    // protocol_t::unset adds no transport flag, which leaves the choice to the tool.
    if (protocol == protocol_t::tcp) {
        command += " +tcp";
    } else if (protocol != protocol_t::unset) {
        command += " +notcp";
    }
    if (!use_IPv6) {
        command += " -4";
    }
    if (!server.empty()) {
        command += " @" + DNS::shell_word(server);
    }
    if (server_port != 0) {
        command += " -p " + std::to_string(server_port);
    }
    command += " -t " + DNS::shell_word(query_type) + " " + DNS::name_word(name);
    // 2>&1 joins the error stream to the output, so failure lines reach the trace parser and the
    // text checks in run().
    command += " +cd +mtrace +vtrace 2>&1";
    return command;
}

void Parameters::set_server_port(int port) {
    server_port = static_cast<std::uint16_t>(DNS::checked_range("Port ", port, 0, 65535));
}

}  // namespace Delv
}  // namespace Network_tools
