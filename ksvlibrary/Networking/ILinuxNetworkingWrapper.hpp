/*
 * Interface over the system's name and address calls, so that resolution strategies can be given a
 * substitute implementation. All its methods are const and return results by value or through an
 * out-parameter.
 */
#pragma once

#include "ksvlibrary/Networking/AddressFamilyEnum.hpp"
#include "ksvlibrary/Networking/AddressInfoList.hpp"
#include "ksvlibrary/Networking/SocketType.hpp"

#include <string>
#include <sys/socket.h>

namespace KsvLibrary::Networking {

// The operating system's name and address functions.
class ILinuxNetworkingWrapper {
public:
    virtual ~ILinuxNetworkingWrapper() = default;
    // flags goes to getaddrinfo as ai_flags, so the caller chooses options such as AI_NUMERICHOST
    // or AI_ADDRCONFIG.
    virtual AddressInfoList GetAddressInfo(std::string const& host, std::string const& service, AddressFamilyEnum family,
                                           SocketType socketType, int flags) const = 0;
    virtual std::string AddressAsString(addrinfo const* node) const = 0;
    virtual void IpStringToAddress(std::string const& text, AddressFamilyEnum family, sockaddr_storage& out) const = 0;
    virtual AddressFamilyEnum GetAddressType(std::string const& text) const = 0;
    virtual bool IsValidIpAddress(std::string const& text) const = 0;
};

}  // namespace KsvLibrary::Networking
