#pragma once

#include "wrapper/Address.hpp"

#include <cstdint>
#include <string>

namespace Network_tools {
namespace IP {

// An address with a prefix length and its host bits cleared. The empty subnet (family 0)
// means that no subnet is set.
class Subnet : public Address {
public:
    std::uint8_t prefix_length = 0;

    Subnet() = default;
    // Parses "address[/length]"; null or empty text gives the empty subnet.
    // Throws Network_tools::exception (code 0, no document) on any error.
    explicit Subnet(const char* text);
    explicit Subnet(const std::string& text);

    std::string to_address_string() const;
    std::string to_string() const override;

    bool operator<(const Subnet& other) const;
    bool operator==(const Subnet& other) const = default;
};

}  // namespace IP
}  // namespace Network_tools
