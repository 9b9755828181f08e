/*
 * Implements the wrapper with getaddrinfo, inet_ntop and inet_pton. Lookup results are taken into
 * an owning list at once, so the list is freed on every path. Lookup failures are thrown as
 * XNameResolutionError and conversion failures as XBrokenInvariantsError, while the address-type
 * tests delegate to NetworkingHelpers.
 */
#include "ksvlibrary/Networking/LinuxNetworkingWrapper.hpp"

#include "ksvlibrary/Networking/NetworkingHelpers.hpp"
#include "ksvlibrary/Networking/XNameResolutionError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>

namespace KsvLibrary::Networking {

AddressInfoList LinuxNetworkingWrapper::GetAddressInfo(std::string const& host, std::string const& service,
                                                       AddressFamilyEnum family, SocketType socketType, int flags) const {
    // Zeroed hints leave the unset fields at their defaults. A family of Any, which is AF_UNSPEC,
    // asks for both families.
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = static_cast<int>(family);
    hints.ai_socktype = static_cast<int>(socketType);
    hints.ai_protocol = 0;
    addrinfo* result = nullptr;
    int const code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    // Ownership is taken before the code is checked, so any list handed back is freed on the
    // failure path too; a null result stays harmless.
    AddressInfoList::List list(result);
    // A success code with a null list is refused as well, so every returned list has a head node.
    if (code != 0 || !list) {
        throw XNameResolutionError("Failed to resolve hostname: " + host +
                                   ". getaddrinfo() returned: " + ::gai_strerror(code));
    }
    return AddressInfoList(std::move(list));
}

std::string LinuxNetworkingWrapper::AddressAsString(addrinfo const* node) const {
    if (node == nullptr || node->ai_addr == nullptr) {
        throw XBrokenInvariantsError("Cannot represent address as string, addrinfo or ai_addr is null.");
    }
    void const* address = nullptr;
    // Only the two IP families have a text form here. ai_addr is cast to the family's sockaddr
    // type to reach the raw address.
    if (node->ai_family == AF_INET) {
        address = &reinterpret_cast<sockaddr_in const*>(node->ai_addr)->sin_addr;
    } else if (node->ai_family == AF_INET6) {
        address = &reinterpret_cast<sockaddr_in6 const*>(node->ai_addr)->sin6_addr;
    } else {
        throw XBrokenInvariantsError("Unsupported address family: " + std::to_string(node->ai_family));
    }
    // INET6_ADDRSTRLEN fits the longest IPv6 text and therefore any IPv4 text. The zero fill keeps
    // the buffer terminated.
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(node->ai_family, address, text, sizeof text) == nullptr) {
        throw XBrokenInvariantsError("inet_ntop failed: " + std::to_string(errno));
    }
    return text;
}

void LinuxNetworkingWrapper::IpStringToAddress(std::string const& text, AddressFamilyEnum family,
                                               sockaddr_storage& out) const {
    if (text.empty()) {
        throw XBrokenInvariantsError("Cannot convert empty string to address.");
    }
    // Zeroing first leaves the port and the remaining fields at zero, so only the family and the
    // address are set.
    std::memset(&out, 0, sizeof out);
    void* target = nullptr;
    if (family == AddressFamilyEnum::IPv4) {
        auto* address = reinterpret_cast<sockaddr_in*>(&out);
        address->sin_family = AF_INET;
        target = &address->sin_addr;
    } else if (family == AddressFamilyEnum::IPv6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&out);
        address->sin6_family = AF_INET6;
        target = &address->sin6_addr;
    } else {
        throw XBrokenInvariantsError("Cannot convert string to address, unsupported address family : " +
                                     std::to_string(static_cast<int>(family)));
    }
    // inet_pton returns 1 only when the whole text is an address of the given family. Any other
    // return throws.
    if (::inet_pton(static_cast<int>(family), text.c_str(), target) != 1) {
        throw XBrokenInvariantsError("Cannot convert string to address, ::inet_pton failed. " + std::to_string(errno));
    }
}

AddressFamilyEnum LinuxNetworkingWrapper::GetAddressType(std::string const& text) const {
    return NetworkingHelpers::GetAddressType(text);
}

bool LinuxNetworkingWrapper::IsValidIpAddress(std::string const& text) const {
    // True only for a bare IPv4 or IPv6 literal as judged by NetworkingHelpers, so a host name
    // gives false.
    return GetAddressType(text) != AddressFamilyEnum::Any;
}

}  // namespace KsvLibrary::Networking
