#pragma once

#include "ntp/INtpMonitorClientFactory.hpp"
#include "ntp/INtpTestSessionFactory.hpp"
#include "ntp/INtpTestSessionPolicyFactory.hpp"

#include "ksvlibrary/KsvLogger/ILogger.hpp"
#include "ksvlibrary/Serialization/IJsonWrapperFactory.hpp"

namespace NTP {

// Every session gets its own serializer and its own output handler over standard output.
class NtpTestSessionFactory : public INtpTestSessionFactory {
public:
    NtpTestSessionFactory(std::shared_ptr<INtpTestSessionPolicyFactory> policyFactory,
                          std::shared_ptr<INtpMonitorClientFactory> clientFactory,
                          std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory,
                          std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger);

    void Create(std::unique_ptr<INtpTestSession>& out) const override;

private:
    std::shared_ptr<INtpTestSessionPolicyFactory> policyFactory_;
    std::shared_ptr<INtpMonitorClientFactory> clientFactory_;
    std::shared_ptr<KsvLibrary::Serialization::IJsonWrapperFactory> jsonFactory_;
    std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger_;
};

}  // namespace NTP
