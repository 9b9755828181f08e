#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Network_tools {
namespace IP {

// Family selection of is_address.
enum class type_v : std::uint8_t { either = 0, v4 = 1, v6 = 2 };

class Prefix {
public:
    bool operator==(const Prefix&) const = default;
};

// An IPv4 or IPv6 address; family 0 is the empty address.
class Address : public Prefix {
public:
    std::array<std::uint8_t, 16> address{};  // network byte order; IPv4 uses the first 4
    int family = 0;                          // 0, AF_INET (2) or AF_INET6 (10)

    Address() = default;
    // Parses a literal; throws Network_tools::exception (code 0, no document) on any error.
    explicit Address(const char* text);
    explicit Address(const std::string& text);

    virtual std::string to_string() const;

    bool is_network_address(unsigned length) const;
    Address get_network_address(unsigned length) const;
    bool is_broadcast_address(unsigned length) const;
    bool bitcompare(const Address& other, unsigned length) const;

    bool operator==(const Address& other) const = default;
};

// True when the text is an address literal of the selected family.
bool is_address(const std::string& text, type_v type = type_v::either);

namespace detail {
enum class family_guess { ipv4, ipv6, malformed, wrong };
// Looks at the first characters only, as both parsers do.
family_guess guess_family(const std::string& text);
// AF_INET or AF_INET6 by guess_family; throws "<origin>Constructor error - Malformed <noun>: [text]"
// or "... - Wrong <noun>: [text]".
int detect_family(const std::string& text, const std::string& origin, const std::string& noun);
std::string system_error_text();
}  // namespace detail

}  // namespace IP
}  // namespace Network_tools
