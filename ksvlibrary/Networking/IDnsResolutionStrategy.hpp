#pragma once

#include "ksvlibrary/Networking/AddressFamilyEnum.hpp"
#include "ksvlibrary/Networking/AddressInfoList.hpp"
#include "ksvlibrary/Networking/SocketType.hpp"

#include <string>

namespace KsvLibrary::Networking {

// Resolves a host to an address list whose current node is the address to use.
class IDnsResolutionStrategy {
public:
    virtual ~IDnsResolutionStrategy() = default;
    virtual AddressInfoList Resolve(std::string const& host, std::string const& service, AddressFamilyEnum family) = 0;
    virtual AddressInfoList Resolve(std::string const& host, std::string const& service, AddressFamilyEnum family,
                                    SocketType socketType) = 0;
};

}  // namespace KsvLibrary::Networking
