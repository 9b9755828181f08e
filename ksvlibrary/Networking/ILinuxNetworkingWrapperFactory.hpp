/*
 * Interface that produces a networking wrapper into a shared-pointer out-parameter, so strategy
 * factories need not know the concrete wrapper.
 */
#pragma once

#include "ksvlibrary/Networking/ILinuxNetworkingWrapper.hpp"

#include <memory>

namespace KsvLibrary::Networking {

class ILinuxNetworkingWrapperFactory {
public:
    virtual ~ILinuxNetworkingWrapperFactory() = default;
    virtual void Create(std::shared_ptr<ILinuxNetworkingWrapper>& out) = 0;
};

}  // namespace KsvLibrary::Networking
