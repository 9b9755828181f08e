/*
 * On each Create, builds a new networking wrapper from the injected wrapper factory and wraps it
 * in an IPv6-to-IPv4 fallback strategy. A null wrapper factory is refused at construction.
 */
#include "ksvlibrary/Networking/DnsResolutionStrategyFactory.hpp"

#include "ksvlibrary/Networking/Ipv6ToIpv4FallbackDnsResolutionStrategy.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace KsvLibrary::Networking {

DnsResolutionStrategyFactory::DnsResolutionStrategyFactory(
    std::shared_ptr<ILinuxNetworkingWrapperFactory> linuxNetworkingWrapperFactory)
    : linuxNetworkingWrapperFactory_(std::move(linuxNetworkingWrapperFactory)) {
    if (!linuxNetworkingWrapperFactory_) {
        throw XBrokenInvariantsError("linuxNetworkingWrapperFactory must not be null.");
    }
}

void DnsResolutionStrategyFactory::Create(std::shared_ptr<IDnsResolutionStrategy>& out) {
    std::shared_ptr<ILinuxNetworkingWrapper> wrapper;
    // A null wrapper from the factory surfaces as the strategy constructor's
    // XBrokenInvariantsError.
    linuxNetworkingWrapperFactory_->Create(wrapper);
    out = std::make_shared<Ipv6ToIpv4FallbackDnsResolutionStrategy>(std::move(wrapper));
}

}  // namespace KsvLibrary::Networking
