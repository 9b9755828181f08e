#pragma once

#include <cstdint>
#include <optional>

namespace NTP {

// What one exchange measures of the server's clock, in milliseconds.
struct NtpClockValues {
    double roundTripDelayMs = 0;
    double localClockOffsetMs = 0;
    // The four timestamps gave a round trip below zero (by at most a second), which is
    // reported as 0; the value they gave, for the log.
    bool roundTripBelowZero = false;
    double roundTripFromTimestampsMs = 0;
};

// The round trip and clock offset of one exchange from its four NTP timestamps (our transmit
// time as the server echoed it, the server's receive and transmit times, our time of arrival).
//
// Empty when no clock can explain the timestamps: a receive or transmit time of 0 (the server
// has not told the time), or a round trip more than one second below zero (a receive time of
// another era, a server claiming to have held the request for seconds longer than the whole
// exchange took). A round trip below zero by a second or less is a measurement: a server
// whose clock advances in ticks coarser than the round trip reports a whole tick of hold
// whenever its processing crosses one, and a clock that advances in whole seconds reports
// at most one second too much. Such a round trip is reported as 0, the offset as computed.
std::optional<NtpClockValues> ComputeNtpClockValues(std::uint64_t originate, std::uint64_t receive,
                                                    std::uint64_t transmit, std::uint64_t destination);

}  // namespace NTP
