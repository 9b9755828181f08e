/*
 * Parses and orders IP subnets. The constructor splits an optional "/length" off the text, detects
 * the family, converts the address with inet_pton into the inherited byte array and clears every
 * bit past the prefix. to_string joins the Address form with the length. operator< orders first by
 * family, then by the bytes the shorter prefix covers, then by prefix length.
 */
#include "wrapper/Subnet.hpp"

#include "wrapper/Exception.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Network_tools {
namespace IP {

// Null text is treated as empty text, which gives the empty subnet.
Subnet::Subnet(const char* text) : Subnet(text == nullptr ? std::string() : std::string(text)) {}

Subnet::Subnet(const std::string& text) {
    if (text.empty()) {
        return;
    }
    const std::string origin = "Network_tools::IP::Subnet() - ";
    const int wanted = detail::detect_family(text, origin, "subnet");
    // Without a slash the length is the full width, so a bare address becomes a /32 or /128
    // subnet.
    const long maximum = wanted == AF_INET ? 32 : 128;
    std::string address_part = text;
    long length = maximum;
    // rfind takes the last slash, so any earlier slash stays in the address part and makes
    // inet_pton fail.
    auto slash = text.rfind('/');
    if (slash != std::string::npos) {
        address_part = text.substr(0, slash);
        const std::string length_text = text.substr(slash + 1);
        const char* begin = length_text.c_str();
        char* end = nullptr;
        // errno is saved and put back so that strtol leaves the caller's errno as it was. strtol
        // also accepts leading spaces and a sign, so "/ +8" parses as 8.
        int saved_errno = errno;
        long number = std::strtol(begin, &end, 10);
        errno = saved_errno;
        bool digits_read = end != begin;
        if (!digits_read) {
            number = 0;
        }
        if (number < 0 || number > maximum) {
            throw exception(origin + "Constructor error - Invalid bitlen value " + std::to_string(number) + " [" +
                                text + "]",
                            0, "");
        }
        if (!digits_read || *end != '\0') {
            throw exception(origin + "Constructor error - Unexpected end while parsing bitlen value " +
                                std::to_string(number) + " [" + text + "]",
                            0, "");
        }
        length = number;
    }
    // 45 characters is the longest textual IPv6 form, one with an embedded IPv4 part, so longer
    // text is refused before inet_pton is called.
    if (address_part.size() > 45 || inet_pton(wanted, address_part.c_str(), address.data()) != 1) {
        throw exception(origin + "inet_pton() error - " + detail::system_error_text(), 0, "");
    }
    family = wanted;
    prefix_length = static_cast<std::uint8_t>(length);
    for (unsigned bit = prefix_length; bit < static_cast<unsigned>(maximum); ++bit) {
        address[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    }
}

std::string Subnet::to_address_string() const { return Address::to_string(); }

std::string Subnet::to_string() const {
    if (family == 0) {
        return std::string();
    }
    return to_address_string() + "/" + std::to_string(prefix_length);
}

bool Subnet::operator<(const Subnet& other) const {
    // Two empty subnets compare equal, and an empty subnet (family 0) sorts before any set one.
    if (family == 0 && other.family == 0) {
        return false;
    }
    if (family == 0 || other.family == 0 || family != other.family) {
        return family < other.family;
    }
    auto bytes_for = [](unsigned length) { return static_cast<std::size_t>((length + 7) / 8); };
    // Equal prefixes compare only the bytes the prefix covers, rounded up. The host bits are
    // already zero, so a partial byte differs only in its prefix bits.
    if (prefix_length == other.prefix_length) {
        std::size_t n = bytes_for(prefix_length);
        return std::lexicographical_compare(address.begin(), address.begin() + n, other.address.begin(),
                                            other.address.begin() + n);
    }
    std::size_t n = bytes_for(std::min(prefix_length, other.prefix_length));
    if (!std::equal(address.begin(), address.begin() + n, other.address.begin())) {
        return std::lexicographical_compare(address.begin(), address.begin() + n, other.address.begin(),
                                            other.address.begin() + n);
    }
    return prefix_length < other.prefix_length;
}

}  // namespace IP
}  // namespace Network_tools
