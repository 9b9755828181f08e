#pragma once

#include "dns/Delv/Parameters.hpp"
#include "wrapper/Parameters.hpp"
#include "wrapper/Subnet.hpp"

#include <cstdint>
#include <string>

namespace Network_tools {
namespace Dig {

// What one query asks for.
enum class query_kind_t : std::uint8_t {
    normal = 0,         // the query type for the name
    nsid = 1,           // the same with an EDNS name-server-ID request
    hostname_bind = 2,  // the CHAOS TXT query for "hostname.bind"; the name is not used
    reverse = 3,        // reverse lookup of the address in `name`
};

// One DNS query run through HV_dig. The fields are plain data: the dig input, the dig run
// and the Namewalk engine write them directly or through the checking setters.
class Parameters : public Network_tools::Parameters {
public:
    static constexpr const char* default_tool_path = "/opt/Halvorn/Tools/bind/HV_dig";
    static constexpr std::uint16_t default_timeout = 10;  // seconds
    static constexpr std::uint8_t default_tries = 3;
    static constexpr std::uint16_t default_retry_timeout = 1500;  // milliseconds

    query_kind_t query_kind = query_kind_t::normal;
    std::string name;
    std::string server;  // empty: the run tries the machine's name servers
    std::uint16_t server_port = 0;  // 0: the tool's default port
    std::string DNSSEC_server;
    std::uint16_t DNSSEC_server_port = 0;
    std::string query_type;  // lower case; no default
    protocol_t protocol = protocol_t::unset;  // unset, TCP or UDP
    bool use_IPv6 = false;
    IP::Subnet EDNS_client_subnet;  // the empty subnet: none sent
    std::uint8_t tries = default_tries;
    std::uint16_t retry_timeout = default_retry_timeout;  // milliseconds, per try
    bool use_DNSSEC = false;
    bool use_recursion = true;
    bool use_EDNS = true;  // off also drops the client subnet and the NSID request
    bool force_OS_behavior = false;

    explicit Parameters(const std::string& tool_dir = "");
    Parameters(const Parameters&) = default;
    Parameters& operator=(const Parameters&) = default;
    // A reused wrapper switches between prepared sets without copying their strings.
    Parameters(Parameters&&) = default;
    Parameters& operator=(Parameters&&) = default;
    ~Parameters() override;

    std::string get_cmd_line() const override;

    void set_server_port(int port);
    void set_DNSSEC_server_port(int port);
    void set_tries(int value);
    void set_retry_timeout(int value);
    void set_protocol(protocol_t value);
    void set_EDNS_client_subnet(const std::string& text);
    // Lower-cases and stores a record type given by the user. Only type mnemonics (letters and
    // digits, such as "aaaa" or "type65534") are taken: the type becomes a word of a shell
    // command and an argument of the tool, so nothing else may pass.
    void set_query_type(const std::string& text);

    // The parameters of the DNSSEC trust-chain run for this query.
    Delv::Parameters to_delv() const;
};

}  // namespace Dig
}  // namespace Network_tools
