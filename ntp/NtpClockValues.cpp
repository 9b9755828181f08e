#include "ntp/NtpClockValues.hpp"

namespace NTP {

namespace {

// One second in NTP timestamp units (2^-32 s).
constexpr __int128 OneSecond = __int128{1} << 32;

double ToSeconds(std::uint64_t timestamp) {
    double const fraction = static_cast<double>(timestamp & 0xFFFFFFFFULL) / 4294967296.0;
    return fraction + static_cast<double>(timestamp >> 32);
}

}  // namespace

std::optional<NtpClockValues> ComputeNtpClockValues(std::uint64_t originate, std::uint64_t receive,
                                                    std::uint64_t transmit, std::uint64_t destination) {
    if (receive == 0 || transmit == 0) {
        return std::nullopt;
    }
    // Whether the round trip is below zero, and by how much, is decided on the timestamps
    // themselves, exactly: the doubles below lose about a microsecond at today's timestamps,
    // which would put a server with a one-second clock on either side of the bound by chance.
    __int128 const roundTrip = (__int128{destination} - __int128{originate}) - (__int128{transmit} - __int128{receive});
    if (roundTrip < -OneSecond) {
        return std::nullopt;
    }
    double const t1 = ToSeconds(originate);
    double const t2 = ToSeconds(receive);
    double const t3 = ToSeconds(transmit);
    double const t4 = ToSeconds(destination);
    NtpClockValues values;
    values.localClockOffsetMs = ((t2 - t1) + (t3 - t4)) * 0.5 * 1000.0;
    // The round trip from the exact difference: in doubles of the four timestamps it could come
    // out of the other sign than the decision taken on it, and the log line would contradict it.
    values.roundTripFromTimestampsMs = static_cast<double>(roundTrip) / 4294967296.0 * 1000.0;
    values.roundTripBelowZero = roundTrip < 0;
    values.roundTripDelayMs = values.roundTripBelowZero ? 0.0 : values.roundTripFromTimestampsMs;
    return values;
}

}  // namespace NTP
