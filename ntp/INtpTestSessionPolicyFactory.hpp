#pragma once

#include "ntp/NtpTestSessionPolicy.hpp"

#include <memory>
#include <string>

namespace NTP {

class INtpTestSessionPolicyFactory {
public:
    virtual ~INtpTestSessionPolicyFactory() = default;
    // The help text when help was asked for (no policy), else an empty text and a policy.
    virtual std::string CreateOrReturnHelpMessage(int argc, char const* const* argv,
                                                  std::unique_ptr<NtpTestSessionPolicy>& policy) const = 0;
};

}  // namespace NTP
