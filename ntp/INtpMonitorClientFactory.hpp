/*
 * Interface for making a monitor client from a session policy, handed back through the out
 * parameter.
 */
#pragma once

#include "ntp/INtpMonitorClient.hpp"
#include "ntp/NtpTestSessionPolicy.hpp"

#include <memory>

namespace NTP {

class INtpMonitorClientFactory {
public:
    virtual ~INtpMonitorClientFactory() = default;
    virtual void Create(NtpTestSessionPolicy const& policy, std::unique_ptr<INtpMonitorClient>& out) const = 0;
};

}  // namespace NTP
