// The round trip and clock offset computed from the four timestamps of an exchange, and
// which timestamps no clock can explain: exact timestamps, exact values.

#include "ntp/NtpClockValues.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using NTP::ComputeNtpClockValues;

// 2026-02-01 00:00:00 UTC in NTP seconds; its timestamps have the top bit set, as every
// timestamp since 1968 does.
constexpr std::uint64_t Today = 3978892800ULL;
constexpr std::uint64_t OneSecond = 1ULL << 32;

// An NTP timestamp `numerator / denominator` seconds after the start of `seconds`; the
// denominators are powers of two, so every value below is exact in a double.
constexpr std::uint64_t At(std::uint64_t seconds, std::uint64_t numerator = 0, std::uint64_t denominator = 1) {
    return (seconds << 32) + numerator * OneSecond / denominator;
}

struct Expected {
    double roundTripDelayMs;
    double localClockOffsetMs;
};

struct Case {
    char const* name;
    std::uint64_t t1, t2, t3, t4;
    std::optional<Expected> expected;  // empty: refused
};

void PrintTo(Case const& c, std::ostream* out) { *out << c.name; }

class ClockValues : public testing::TestWithParam<Case> {};

TEST_P(ClockValues, FollowFromTheFourTimestamps) {
    Case const& c = GetParam();
    auto const values = ComputeNtpClockValues(c.t1, c.t2, c.t3, c.t4);
    ASSERT_EQ(values.has_value(), c.expected.has_value());
    if (c.expected) {
        EXPECT_DOUBLE_EQ(values->roundTripDelayMs, c.expected->roundTripDelayMs);
        EXPECT_DOUBLE_EQ(values->localClockOffsetMs, c.expected->localClockOffsetMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, ClockValues,
    testing::Values(
        // A server 2 s ahead that answers at once: half a second of round trip.
        Case{"ServerAheadAnsweredAtOnce", At(Today), At(Today, 9, 4), At(Today, 9, 4), At(Today, 1, 2),
             Expected{500, 2000}},
        // A clock ticking every 1/512 s whose hold crossed a tick: the round trip comes out
        // 1/1024 s below zero. A measurement: round trip 0, offset as computed.
        Case{"TickCrossedOnACoarseClock", At(Today, 1, 2), At(Today, 256, 512), At(Today, 257, 512),
             At(Today, 513, 1024), Expected{0, 1000.0 / 2048}},
        // A one-second clock whose hold crossed a tick (transmit fraction 0), for an exchange
        // that took no time at all: exactly one second below zero is still a measurement...
        Case{"SecondClockTickedInNoTimeAtAll", At(Today, 1, 2), At(Today), At(Today + 1), At(Today, 1, 2),
             Expected{0, 0}},
        // ... one unit (2^-32 s) further is not.
        Case{"PastTheSecondByOneUnit", At(Today, 1, 2), At(Today), At(Today + 1) + 1, At(Today, 1, 2), std::nullopt},
        // Our own clock stepped back during the exchange: the same bound.
        Case{"OurClockSteppedBackASecond", At(Today + 1), At(Today, 1, 2), At(Today, 1, 2), At(Today), Expected{0, 0}},
        Case{"OurClockSteppedBackMoreThanASecond", At(Today + 1), At(Today, 1, 2), At(Today, 1, 2), At(Today) - 1,
             std::nullopt},
        // A server whose clock went back during the hold claims to have sent before it received:
        // a longer round trip, which some clock explains.
        Case{"TransmitBeforeReceive", At(Today), At(Today + 1, 1, 8), At(Today, 1, 8), At(Today, 1, 4),
             Expected{1250, 500}},
        // No clock explains these.
        Case{"ZeroReceiveTime", At(Today), 0, At(Today), At(Today, 1, 4), std::nullopt},
        Case{"ZeroTransmitTime", At(Today), At(Today), 0, At(Today, 1, 4), std::nullopt},
        Case{"ReceiveTimeFrom1900", At(Today), At(86400, 1, 2), At(Today), At(Today, 1, 4), std::nullopt},
        Case{"HeldTenSecondsLongerThanTheRoundTrip", At(Today), At(Today), At(Today + 10), At(Today, 1, 4),
             std::nullopt}),
    [](testing::TestParamInfo<Case> const& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A round trip a single unit (2^-32 s) off zero, at timestamps of today whose doubles keep only
// about two microseconds: the values follow the exact decision, so a round trip just below zero
// is logged below zero and one just above it is not reported as 0.
TEST(ClockValues, ARoundTripOneUnitOffZeroKeepsItsSign) {
    std::uint64_t const t1 = At(Today) + 0x9E3779B9ULL;
    std::uint64_t const t2 = t1 + 999'983;
    std::uint64_t const t3 = t2 + 77'777;
    for (int unit : {-1, 1}) {
        auto const values = ComputeNtpClockValues(t1, t2, t3, t1 + 77'777 + unit);
        ASSERT_TRUE(values.has_value()) << unit;
        EXPECT_EQ(values->roundTripBelowZero, unit < 0) << unit;
        if (unit < 0) {
            EXPECT_LT(values->roundTripFromTimestampsMs, 0) << "the log would call a round trip below zero positive";
            EXPECT_EQ(values->roundTripDelayMs, 0);
        } else {
            EXPECT_GT(values->roundTripDelayMs, 0) << "a round trip above zero reported as 0";
        }
    }
}

}  // namespace
