/*
 * Interface that turns one NtpTestResult into its serialized text.
 */
#pragma once

#include "ntp/NtpTestResult.hpp"

#include <string>

namespace NTP {

class INtpTestResultSerializer {
public:
    virtual ~INtpTestResultSerializer() = default;
    virtual std::string Serialize(NtpTestResult const& result) = 0;
};

}  // namespace NTP
