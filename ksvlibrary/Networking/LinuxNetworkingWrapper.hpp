/*
 * Declares the production wrapper, which calls the C library's networking functions directly. It
 * holds no members of its own, so a single instance can be shared by several strategies.
 */
#pragma once

#include "ksvlibrary/Networking/ILinuxNetworkingWrapper.hpp"

namespace KsvLibrary::Networking {

class LinuxNetworkingWrapper : public ILinuxNetworkingWrapper {
public:
    AddressInfoList GetAddressInfo(std::string const& host, std::string const& service, AddressFamilyEnum family,
                                   SocketType socketType, int flags) const override;
    std::string AddressAsString(addrinfo const* node) const override;
    void IpStringToAddress(std::string const& text, AddressFamilyEnum family, sockaddr_storage& out) const override;
    AddressFamilyEnum GetAddressType(std::string const& text) const override;
    bool IsValidIpAddress(std::string const& text) const override;
};

}  // namespace KsvLibrary::Networking
