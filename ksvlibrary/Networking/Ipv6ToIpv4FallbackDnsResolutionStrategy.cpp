/*
 * Resolves a host to an AddressInfoList whose cursor marks the chosen node. A literal goes through
 * getaddrinfo in numeric mode with the literal's own family. A name is looked up for every family,
 * and the cursor is advanced to the first node of the wanted family; an IPv6 request that finds
 * none is retried for IPv4 from the head.
 */
#include "ksvlibrary/Networking/Ipv6ToIpv4FallbackDnsResolutionStrategy.hpp"

#include "ksvlibrary/Networking/XNameResolutionError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <netdb.h>

namespace KsvLibrary::Networking {

Ipv6ToIpv4FallbackDnsResolutionStrategy::Ipv6ToIpv4FallbackDnsResolutionStrategy(
    std::shared_ptr<ILinuxNetworkingWrapper> wrapper)
    : wrapper_(std::move(wrapper)) {
    if (!wrapper_) {
        throw XBrokenInvariantsError("Linux networking wrapper cannot be null");
    }
}

AddressInfoList Ipv6ToIpv4FallbackDnsResolutionStrategy::Resolve(std::string const& host, std::string const& service,
                                                                 AddressFamilyEnum family) {
    // The three-argument form always asks for a stream socket.
    return Resolve(host, service, family, SocketType::Stream);
}

AddressInfoList Ipv6ToIpv4FallbackDnsResolutionStrategy::Resolve(std::string const& host, std::string const& service,
                                                                 AddressFamilyEnum family, SocketType socketType) {
    if (host.empty()) {
        throw XNameResolutionError("Hostname cannot be empty.");
    }
    AddressFamilyEnum const literal = wrapper_->GetAddressType(host);
    // The literal's own family replaces the requested one, so an IPv4 request for an IPv6 literal
    // still yields an IPv6 node.
    if (literal != AddressFamilyEnum::Any) {
        return CreateAddressInfoListFromIpAddress(host, literal, service, socketType);
    }

    // Because of AI_ADDRCONFIG a machine without an IPv6 address gets no IPv6 nodes for names.
    AddressInfoList list =
        wrapper_->GetAddressInfo(host, service, AddressFamilyEnum::Any, socketType, AI_CANONNAME | AI_ADDRCONFIG);
    // With Any, the cursor stays on the head node whatever that node's family is.
    if (family != AddressFamilyEnum::Any) {
        MoveCurrentNodeToFirstByType(list, family);
    }
    // Example: a name with only IPv4 nodes, asked for IPv6, leaves the cursor null after the first
    // scan. Resetting to the head lets the IPv4 scan find the first IPv4 node.
    if (family == AddressFamilyEnum::IPv6 && list.GetCurrentNode() == nullptr) {
        list.ResetCurrentNode();
        MoveCurrentNodeToFirstByType(list, AddressFamilyEnum::IPv4);
    }
    // Reached when no node of the usable family exists, including an IPv4 request answered with
    // IPv6 nodes only.
    if (list.GetCurrentNode() == nullptr) {
        throw XNameResolutionError("No IP address found for the hostname: " + host);
    }
    return list;
}

AddressInfoList Ipv6ToIpv4FallbackDnsResolutionStrategy::CreateAddressInfoListFromIpAddress(std::string const& host,
                                                                                            AddressFamilyEnum family,
                                                                                            std::string const& service,
                                                                                            SocketType socketType) {
    // AI_NUMERICSERV is set only for a non-empty service; with it set, the service must be a port
    // number, not a service name.
    int const flags = AI_NUMERICHOST | (service.empty() ? 0 : AI_NUMERICSERV);
    return wrapper_->GetAddressInfo(host, service, family, socketType, flags);
}

void Ipv6ToIpv4FallbackDnsResolutionStrategy::MoveCurrentNodeToFirstByType(AddressInfoList& list,
                                                                           AddressFamilyEnum family) {
    // The loop body is empty. The condition stops on the first node of the family, or on null, and
    // leaves the cursor there. The scan starts at the current node, not at the head.
    for (addrinfo const* node = list.GetCurrentNode(); node != nullptr && node->ai_family != static_cast<int>(family);
         node = list.Next()) {
    }
}

}  // namespace KsvLibrary::Networking
