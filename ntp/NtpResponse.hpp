#pragma once

#include <cstdint>

namespace NTP {

enum class NtpResponseStatusEnum : std::int32_t {
    Success = 0,
    Timeout = 1,
    NetworkFailure = 2,
    InvalidResponse = 3,
    KissOfDeath = 4,
    InvalidOperatingMode = 5,
};

// The outcome of one NTP exchange; the measurements mean something only with Success.
struct NtpResponse {
    NtpResponseStatusEnum status = NtpResponseStatusEnum::InvalidResponse;
    double roundTripDelayMs = 0;
    double localClockOffsetMs = 0;
    double rootDelayMs = 0;
    double rootDispersionMs = 0;
};

}  // namespace NTP
