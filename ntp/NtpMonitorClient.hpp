#pragma once

#include "ntp/INtpMonitorClient.hpp"
#include "ntp/INtpProvider.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"
#include "ksvlibrary/Networking/IDnsResolutionStrategy.hpp"
#include "ksvlibrary/Networking/ILinuxNetworkingWrapper.hpp"

#include <chrono>
#include <memory>

namespace NTP {

// Runs the two phases of an NTP test, times them and records every measured failure as an
// error key and details before throwing XNtpClientError.
class NtpMonitorClient : public INtpMonitorClient {
public:
    NtpMonitorClient(std::unique_ptr<KsvLibrary::Networking::IDnsResolutionStrategy> dnsStrategy,
                     std::shared_ptr<KsvLibrary::Networking::ILinuxNetworkingWrapper> linuxNetworkingWrapper,
                     std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger, std::unique_ptr<INtpProvider> ntpProvider);

    KsvLibrary::KsvDomain::Milliseconds Connect(std::string const& host, unsigned short port,
                                                KsvLibrary::Networking::AddressFamilyEnum family,
                                                KsvLibrary::KsvDomain::Milliseconds const& timeout) override;
    void SendReceive(std::string const& host, unsigned short port,
                     KsvLibrary::KsvDomain::Milliseconds const& timeout) override;
    NtpTestResult const& GetResults() const override;

private:
    // Shared with a name lookup that outlives its time budget.
    std::shared_ptr<KsvLibrary::Networking::IDnsResolutionStrategy> dnsStrategy_;
    std::shared_ptr<KsvLibrary::Networking::ILinuxNetworkingWrapper> linuxNetworkingWrapper_;
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
    std::unique_ptr<INtpProvider> ntpProvider_;
    KsvLibrary::Networking::AddressFamilyEnum resolvedFamily_ = KsvLibrary::Networking::AddressFamilyEnum::IPv4;
    std::chrono::steady_clock::time_point lookupStart_;
    NtpTestResult result_;
};

}  // namespace NTP
