/*
 * On each call, hands out a new LinuxNetworkingWrapper, replacing whatever the out-parameter held
 * before.
 */
#include "ksvlibrary/Networking/LinuxNetworkingWrapperFactory.hpp"

#include "ksvlibrary/Networking/LinuxNetworkingWrapper.hpp"

namespace KsvLibrary::Networking {

void LinuxNetworkingWrapperFactory::Create(std::shared_ptr<ILinuxNetworkingWrapper>& out) {
    out = std::make_shared<LinuxNetworkingWrapper>();
}

}  // namespace KsvLibrary::Networking
