/*
 * Builds the three networking factories once, at construction, and hands out the same instances on
 * every call. The DNS strategy factory is given the very wrapper factory that the provider
 * exposes, so both share it.
 */
#include "ksvlibrary/Networking/NetworkingLibraryFactoryProvider.hpp"

#include "ksvlibrary/Networking/DnsResolutionStrategyFactory.hpp"
#include "ksvlibrary/Networking/LinuxNetworkingWrapperFactory.hpp"
#include "ksvlibrary/Networking/UrlComponentsFactory.hpp"

namespace KsvLibrary::Networking {

NetworkingLibraryFactoryProvider::NetworkingLibraryFactoryProvider()
    : linuxNetworkingWrapperFactory_(std::make_shared<LinuxNetworkingWrapperFactory>()) {
    urlComponentsFactory_ = std::make_shared<UrlComponentsFactory>();
    // This must run after the wrapper factory is set, which the member initialiser list
    // guarantees; the strategy factory's constructor would throw on a null pointer.
    dnsResolutionStrategyFactory_ = std::make_shared<DnsResolutionStrategyFactory>(linuxNetworkingWrapperFactory_);
}

std::shared_ptr<ILinuxNetworkingWrapperFactory> NetworkingLibraryFactoryProvider::GetLinuxNetworkingWrapperFactory() {
    return linuxNetworkingWrapperFactory_;
}

std::shared_ptr<IDnsResolutionStrategyFactory> NetworkingLibraryFactoryProvider::GetDnsResolutionStrategyFactory() {
    return dnsResolutionStrategyFactory_;
}

std::shared_ptr<IUrlComponentsFactory> NetworkingLibraryFactoryProvider::GetUrlComponentsFactory() {
    return urlComponentsFactory_;
}

}  // namespace KsvLibrary::Networking
