#pragma once

#include "ntp/INtpMonitorClientFactory.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"

namespace NTP {

// Builds a monitor client with its own name resolution and a Poco NTP provider.
class NtpMonitorClientFactory : public INtpMonitorClientFactory {
public:
    explicit NtpMonitorClientFactory(std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    void Create(NtpTestSessionPolicy const& policy, std::unique_ptr<INtpMonitorClient>& out) const override;

private:
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
};

}  // namespace NTP
