/*
 * Single point from which callers obtain the three networking factories: wrapper, DNS strategy and
 * URL components. Each getter returns a shared pointer, so ownership of the factory is shared with
 * the caller.
 */
#pragma once

#include "ksvlibrary/Networking/IDnsResolutionStrategyFactory.hpp"
#include "ksvlibrary/Networking/ILinuxNetworkingWrapperFactory.hpp"
#include "ksvlibrary/Networking/IUrlComponentsFactory.hpp"

#include <memory>

namespace KsvLibrary::Networking {

class INetworkingLibraryFactoryProvider {
public:
    virtual ~INetworkingLibraryFactoryProvider() = default;
    virtual std::shared_ptr<ILinuxNetworkingWrapperFactory> GetLinuxNetworkingWrapperFactory() = 0;
    virtual std::shared_ptr<IDnsResolutionStrategyFactory> GetDnsResolutionStrategyFactory() = 0;
    virtual std::shared_ptr<IUrlComponentsFactory> GetUrlComponentsFactory() = 0;
};

}  // namespace KsvLibrary::Networking
