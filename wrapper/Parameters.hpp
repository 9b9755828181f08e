#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace Network_tools {

// Probe protocol shared by the tools' parameter sets.
enum class protocol_t : std::uint8_t {
    unset = 0,           // the tool's default
    icmp = 1,            // ICMP echo
    tcp = 2,             // TCP SYN probes; DNS over TCP for the DNS tools
    udp = 3,
    tcp_in_session = 4,  // TCP inside an established session
    quic = 5,
};

// Address-family strategy of host_to_IP.
enum class resolution_strategy_t : std::uint8_t {
    ipv4 = 0,            // IPv4 only
    ipv6_then_ipv4 = 1,  // IPv6 first, IPv4 when IPv6 finds nothing
    any = 2,             // the first address the system prefers
};

// The base of every tool's parameter set.
class Parameters {
public:
    // Thrown by every range or value check of a parameter set.
    class exception : public std::exception {
    public:
        explicit exception(std::string message);
        ~exception() override;
        const char* what() const noexcept override;

    private:
        std::string message_;
    };

    std::string tool_path;  // full path of the native tool
    std::string tool_dir;   // replaces the tool's directory when not empty (given with its trailing "/")
    std::uint16_t timeout = 0;  // overall time-out of the test, seconds
    bool JSON_output = false;
    std::uint8_t run_mode = 1;

    Parameters() = default;
    Parameters(const Parameters&) = default;
    Parameters& operator=(const Parameters&) = default;
    Parameters(Parameters&&) = default;
    Parameters& operator=(Parameters&&) = default;
    virtual ~Parameters();

    // The complete shell command of the native tool, ending with " 2>&1".
    virtual std::string get_cmd_line() const = 0;

    std::string get_native_tool_executable() const;
    void set_timeout(int value, int minimum, int maximum);

    // The value when it lies in [minimum, maximum]; otherwise throws exception with
    // prefix + value + unit + " over the limit of " (or " under the limit of ") + bound + unit.
    static int checked(std::string_view prefix, std::string_view unit, int value, int minimum, int maximum);
};

}  // namespace Network_tools
