#pragma once

#include "ksvlibrary/KsvDomain/Milliseconds.hpp"

#include <string>

namespace NTP {

// What one NTP test measured. Durations start not measured (invalid); the four NTP values
// mean something only when the exchange succeeded.
struct NtpTestResult {
    std::string testId;
    std::string hostName;
    std::string hostAddress;
    unsigned short port = 0;
    KsvLibrary::KsvDomain::Milliseconds dnsDuration;
    KsvLibrary::KsvDomain::Milliseconds totalDuration;
    double localClockOffsetMs = 0;
    double rootDelayMs = 0;
    double rootDispersionMs = 0;
    double roundTripDelayMs = 0;
    std::string errorCode;
    std::string errorDetails;
};

}  // namespace NTP
