/*
 * Declares the factory for the production networking wrapper. It has no state and takes no
 * constructor arguments.
 */
#pragma once

#include "ksvlibrary/Networking/ILinuxNetworkingWrapperFactory.hpp"

namespace KsvLibrary::Networking {

class LinuxNetworkingWrapperFactory : public ILinuxNetworkingWrapperFactory {
public:
    void Create(std::shared_ptr<ILinuxNetworkingWrapper>& out) override;
};

}  // namespace KsvLibrary::Networking
