/*
 * Declares the concrete provider, which owns one shared instance of each networking factory. The
 * getters return copies of the shared pointers, so callers share ownership with the provider.
 */
#pragma once

#include "ksvlibrary/Networking/INetworkingLibraryFactoryProvider.hpp"

namespace KsvLibrary::Networking {

class NetworkingLibraryFactoryProvider : public INetworkingLibraryFactoryProvider {
public:
    NetworkingLibraryFactoryProvider();

    std::shared_ptr<ILinuxNetworkingWrapperFactory> GetLinuxNetworkingWrapperFactory() override;
    std::shared_ptr<IDnsResolutionStrategyFactory> GetDnsResolutionStrategyFactory() override;
    std::shared_ptr<IUrlComponentsFactory> GetUrlComponentsFactory() override;

private:
    // The same instance is also held by the DNS strategy factory.
    std::shared_ptr<ILinuxNetworkingWrapperFactory> linuxNetworkingWrapperFactory_;
    std::shared_ptr<IDnsResolutionStrategyFactory> dnsResolutionStrategyFactory_;
    std::shared_ptr<IUrlComponentsFactory> urlComponentsFactory_;
};

}  // namespace KsvLibrary::Networking
