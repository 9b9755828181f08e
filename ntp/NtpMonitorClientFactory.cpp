/*
 * Makes a new monitor client on each call, with its own networking wrapper. That wrapper is shared
 * by the IPv6-to-IPv4 fallback resolution strategy and the client, which turns resolved nodes into
 * address text. Each client also gets a Poco NTP provider writing to the factory's logger, which
 * every client shares.
 */
#include "ntp/NtpMonitorClientFactory.hpp"

#include "ntp/NtpMonitorClient.hpp"
#include "ntp/PocoNtpProvider.hpp"

#include "ksvlibrary/Networking/Ipv6ToIpv4FallbackDnsResolutionStrategy.hpp"
#include "ksvlibrary/Networking/LinuxNetworkingWrapper.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

namespace NTP {

NtpMonitorClientFactory::NtpMonitorClientFactory(std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger)
    : logger_(std::move(logger)) {
    // A null logger is refused here, so every client and provider made later receives one.
    if (!logger_) {
        throw KsvLibrary::XBrokenInvariantsError("NtpMonitorClientFactory: logger cannot be null.");
    }
}

void NtpMonitorClientFactory::Create(NtpTestSessionPolicy const& /*policy*/,
                                     std::unique_ptr<INtpMonitorClient>& out) const {
    auto wrapper = std::make_shared<KsvLibrary::Networking::LinuxNetworkingWrapper>();
    auto strategy = std::make_unique<KsvLibrary::Networking::Ipv6ToIpv4FallbackDnsResolutionStrategy>(wrapper);
    auto provider = std::make_unique<PocoNtpProvider>(logger_);
    out = std::make_unique<NtpMonitorClient>(std::move(strategy), std::move(wrapper), logger_, std::move(provider));
}

}  // namespace NTP
