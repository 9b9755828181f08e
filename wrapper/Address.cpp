/*
 * Parses, prints and masks IP addresses, each held as 16 bytes in network order plus a family. The
 * constructors guess the family from the first characters and then let inet_pton parse the text
 * into the bytes, so a literal that looks like IPv4 but fails to parse throws rather than falling
 * back to IPv6. The prefix helpers count bits from the most significant bit of the first byte. Of
 * these, is_network_address and is_broadcast_address answer false for a non-IPv4 family and
 * get_network_address throws, while bitcompare handles both families.
 */
#include "wrapper/Address.hpp"

#include "wrapper/Exception.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

namespace Network_tools {
namespace IP {

namespace detail {

family_guess guess_family(const std::string& text) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (i >= text.size()) {
            return family_guess::malformed;
        }
        if (text[i] == '.') {
            return family_guess::ipv4;
        }
        if (text[i] == ':') {
            return family_guess::ipv6;
        }
    }
    // An IPv6 group has up to four hex digits, so its first ':' may sit at index 4, as in
    // "2001:db8::1"; any other text of five or more characters is wrong.
    return text.size() > 4 && text[4] == ':' ? family_guess::ipv6 : family_guess::wrong;
}

int detect_family(const std::string& text, const std::string& origin, const std::string& noun) {
    switch (guess_family(text)) {
        case family_guess::ipv4:
            return AF_INET;
        case family_guess::ipv6:
            return AF_INET6;
        case family_guess::malformed:
            throw exception(origin + "Constructor error - Malformed " + noun + ": [" + text + "]", 0, "");
        case family_guess::wrong:
        default:
            throw exception(origin + "Constructor error - Wrong " + noun + ": [" + text + "]", 0, "");
    }
}

std::string system_error_text() {
    // errno is copied first, before building the strings can change it.
    int number = errno;
    return "Error found: " + std::to_string(number) + " (" + std::strerror(number) + ")";
}

}  // namespace detail

namespace {

// Lengths above 32 are clamped to 32, which leaves no host bits.
int ipv4_length(unsigned length) { return length > 32 ? 32 : static_cast<int>(length); }

bool bit_is_set(const std::array<std::uint8_t, 16>& bytes, unsigned bit) {
    // Bit 0 is the high bit of byte 0. Example: bit 9 reads byte 1 shifted right by 6.
    return (bytes[bit / 8] >> (7 - bit % 8)) & 1u;
}

const char* family_word(int family) {
    switch (family) {
        case 0:
            return "empty";
        case AF_INET6:
            return "v6";
        default:
            return "unknown";
    }
}

}  // namespace

// A null pointer becomes the empty string, which the other constructor rejects as "Empty IP".
Address::Address(const char* text) : Address(text == nullptr ? std::string() : std::string(text)) {}

Address::Address(const std::string& text) {
    const std::string origin = "Network_tools::IP::Address() - ";
    if (text.empty()) {
        throw exception(origin + "Constructor error - Empty IP", 0, "");
    }
    const int wanted = detail::detect_family(text, origin, "IP");
    if (inet_pton(wanted, text.c_str(), address.data()) != 1) {
        throw exception(origin + "inet_pton() error - " + detail::system_error_text(), 0, "");
    }
    family = wanted;
}

std::string Address::to_string() const {
    if (family != AF_INET && family != AF_INET6) {
        return std::string();
    }
    char text[INET6_ADDRSTRLEN] = "";
    if (inet_ntop(family, address.data(), text, sizeof text) == nullptr) {
        return std::string();
    }
    return text;
}

bool Address::is_network_address(unsigned length) const {
    if (family != AF_INET) {
        return false;
    }
    for (unsigned bit = static_cast<unsigned>(ipv4_length(length)); bit < 32; ++bit) {
        if (bit_is_set(address, bit)) {
            return false;
        }
    }
    return true;
}

Address Address::get_network_address(unsigned length) const {
    if (family != AF_INET) {
        throw exception(
            std::string("Network_tools::IP::Address::get_network_address() - Logic error - Cannot get network mask "
                        "in a non IPv4 environment (") +
                family_word(family) + ")",
            0, "");
    }
    Address result = *this;
    for (unsigned bit = static_cast<unsigned>(ipv4_length(length)); bit < 32; ++bit) {
        result.address[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    }
    return result;
}

bool Address::is_broadcast_address(unsigned length) const {
    if (family != AF_INET || length == 0 || length > 31) {
        return false;
    }
    for (unsigned bit = length; bit < 32; ++bit) {
        if (!bit_is_set(address, bit)) {
            return false;
        }
    }
    return true;
}

// Compares the first length bits, so a length of 0 returns true once the checks pass. Differing
// families, two empty addresses and a mask longer than the family allows all throw.
bool Address::bitcompare(const Address& other, unsigned length) const {
    const std::string origin = "Network_tools::IP::Address::bitcompare() - Parameter error - ";
    if (family != other.family) {
        throw exception(origin + "Comparing two addresses of different type", 0, "");
    }
    if (family == 0) {
        throw exception(origin + "Comparing bits belonging to two empty addresses", 0, "");
    }
    unsigned maximum = family == AF_INET ? 32 : 128;
    if (length > maximum) {
        throw exception(origin + "Invalid mask " + std::to_string(length), 0, "");
    }
    for (unsigned bit = 0; bit < length; ++bit) {
        if (bit_is_set(address, bit) != bit_is_set(other.address, bit)) {
            return false;
        }
    }
    return true;
}

bool is_address(const std::string& text, type_v type) {
    unsigned char buffer[16];
    bool v4 = inet_pton(AF_INET, text.c_str(), buffer) == 1;
    // IPv6 is tried only when IPv4 fails, so the two results are never both true.
    bool v6 = !v4 && inet_pton(AF_INET6, text.c_str(), buffer) == 1;
    switch (type) {
        case type_v::v4:
            return v4;
        case type_v::v6:
            return v6;
        case type_v::either:
        default:
            return v4 || v6;
    }
}

}  // namespace IP
}  // namespace Network_tools
