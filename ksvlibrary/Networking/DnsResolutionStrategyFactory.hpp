/*
 * Declares the factory that pairs a wrapper factory with the fallback resolution strategy. The
 * wrapper factory is held through a shared pointer, so it stays alive at least as long as this
 * factory.
 */
#pragma once

#include "ksvlibrary/Networking/IDnsResolutionStrategyFactory.hpp"
#include "ksvlibrary/Networking/ILinuxNetworkingWrapperFactory.hpp"

namespace KsvLibrary::Networking {

// Every call gives a fresh networking wrapper and strategy.
class DnsResolutionStrategyFactory : public IDnsResolutionStrategyFactory {
public:
    explicit DnsResolutionStrategyFactory(std::shared_ptr<ILinuxNetworkingWrapperFactory> linuxNetworkingWrapperFactory);

    void Create(std::shared_ptr<IDnsResolutionStrategy>& out) override;

private:
    std::shared_ptr<ILinuxNetworkingWrapperFactory> linuxNetworkingWrapperFactory_;
};

}  // namespace KsvLibrary::Networking
