#pragma once

#include "ntp/INtpMonitorClientFactory.hpp"
#include "ntp/INtpTestSessionFactory.hpp"
#include "ntp/INtpTestSessionPolicyFactory.hpp"

#include <memory>

namespace NTP {

// The program's composition root: the one place where its objects are wired together.
class INtpKsvFactoryProvider {
public:
    virtual ~INtpKsvFactoryProvider() = default;
    virtual std::shared_ptr<INtpTestSessionPolicyFactory> GetNtpTestSessionPolicyFactory() const = 0;
    virtual std::shared_ptr<INtpTestSessionFactory> GetNtpTestSessionFactory() const = 0;
    virtual std::shared_ptr<INtpMonitorClientFactory> GetNtpMonitorClientFactory() const = 0;
};

}  // namespace NTP
