#pragma once

#include "ksvlibrary/Networking/IDnsResolutionStrategy.hpp"
#include "ksvlibrary/Networking/ILinuxNetworkingWrapper.hpp"

#include <memory>

namespace KsvLibrary::Networking {

// An IP literal resolves to itself, whatever family was asked for. A name resolves for any
// family; the first node of the wanted family is taken, and an IPv6 request falls back to
// the first IPv4 node. An IPv4 request never takes an IPv6 address.
class Ipv6ToIpv4FallbackDnsResolutionStrategy : public IDnsResolutionStrategy {
public:
    explicit Ipv6ToIpv4FallbackDnsResolutionStrategy(std::shared_ptr<ILinuxNetworkingWrapper> wrapper);

    AddressInfoList Resolve(std::string const& host, std::string const& service, AddressFamilyEnum family) override;
    AddressInfoList Resolve(std::string const& host, std::string const& service, AddressFamilyEnum family,
                            SocketType socketType) override;

private:
    AddressInfoList CreateAddressInfoListFromIpAddress(std::string const& host, AddressFamilyEnum family,
                                                       std::string const& service, SocketType socketType);
    static void MoveCurrentNodeToFirstByType(AddressInfoList& list, AddressFamilyEnum family);

    std::shared_ptr<ILinuxNetworkingWrapper> wrapper_;
};

}  // namespace KsvLibrary::Networking
