#pragma once

#include "wrapper/Parameters.hpp"

#include <cstdint>
#include <string>

namespace Network_tools {
namespace Delv {

// The DNSSEC trust-chain query run through HV_delv (derived from a dig query by
// Dig::Parameters::to_delv).
class Parameters : public Network_tools::Parameters {
public:
    static constexpr const char* default_tool_path = "/opt/Halvorn/Tools/bind/HV_delv";
    static constexpr std::uint16_t default_timeout = 10;  // seconds

    std::string name;
    std::string server;
    std::uint16_t server_port = 0;  // 0: the tool's default port
    std::string query_type = "a";
    protocol_t protocol = protocol_t::unset;
    bool use_IPv6 = false;

    explicit Parameters(const std::string& tool_dir = "");
    Parameters(const Parameters&) = default;
    Parameters& operator=(const Parameters&) = default;
    ~Parameters() override;

    std::string get_cmd_line() const override;

    void set_server_port(int port);
};

}  // namespace Delv
}  // namespace Network_tools
