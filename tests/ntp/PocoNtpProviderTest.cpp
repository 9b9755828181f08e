// The NTP exchange against small responders on loopback: which datagrams count as the
// reply, how a reply is judged, and the values computed from it.

#include "ntp/PocoNtpProvider.hpp"

#include "ntp/NtpResponder.hpp"
#include "ntp/RecordingLogger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using KsvLibrary::KsvLogger::LogLevelEnum;
using KsvLibrary::Networking::AddressFamilyEnum;
using NTP::NtpResponse;
using NTP::NtpResponseStatusEnum;
using ntptest::Bytes;
using ntptest::Datagram;
using ntptest::NtpResponder;
using ntptest::ReplyFields;
using ntptest::Source;
using namespace std::chrono_literals;

// The budget of exchanges that must end in a time-out: waited out in full.
constexpr auto Budget = 1500ms;
// The budget of exchanges that must end otherwise: long enough for a machine several times
// slower than usual to answer on loopback; never waited out when the code is right.
constexpr auto Ample = 20000ms;

// A server whose clock runs `shift` seconds ahead of ours and answers the moment the
// request arrives (receive and transmit timestamps equal).
ReplyFields ShiftedServer(Bytes const&, std::uint64_t arrived, double shift) {
    ReplyFields fields;
    fields.receive = ntptest::Shift(arrived, shift);
    fields.transmit = fields.receive;
    return fields;
}

Datagram Good(Bytes const& request, std::uint64_t arrived) {
    return {ntptest::Reply(request, ShiftedServer(request, arrived, 0))};
}

struct Exchange {
    NtpResponse response;
    std::chrono::milliseconds elapsed;
    std::shared_ptr<ntptest::RecordingLogger> logger;
};

Exchange Query(NtpResponder const& responder, std::chrono::milliseconds budget = Ample,
          AddressFamilyEnum family = AddressFamilyEnum::IPv4) {
    auto logger = std::make_shared<ntptest::RecordingLogger>();
    NTP::PocoNtpProvider provider(logger);
    auto const start = std::chrono::steady_clock::now();
    NtpResponse const response = provider.Query(responder.Address(), responder.Port(), budget, family);
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return {response, elapsed, logger};
}

struct StatusCase {
    char const* name;
    ntptest::Behaviour behaviour;
    NtpResponseStatusEnum expected;
    // Nothing ends the exchange before its budget: every datagram is skipped.
    bool waitsOut = false;
};

void PrintTo(StatusCase const& c, std::ostream* out) { *out << c.name; }

class ReplyStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ReplyStatus, IsJudgedByWhatCameBack) {
    NtpResponder responder(GetParam().behaviour);
    bool const timesOut = GetParam().expected == NtpResponseStatusEnum::Timeout || GetParam().waitsOut;
    Exchange const run = Query(responder, timesOut ? Budget : Ample);
    EXPECT_EQ(run.response.status, GetParam().expected);
    if (GetParam().expected != NtpResponseStatusEnum::Success) {
        // A failed exchange reports no values.
        EXPECT_EQ(run.response.localClockOffsetMs, 0);
        EXPECT_EQ(run.response.roundTripDelayMs, 0);
        EXPECT_EQ(run.response.rootDelayMs, 0);
        EXPECT_EQ(run.response.rootDispersionMs, 0);
    }
    if (timesOut) {
        // It waited for the whole budget (lower bound only) rather than giving up early.
        EXPECT_GE(run.elapsed, Budget);
    }
}

std::vector<Datagram> Send(Datagram datagram) { return {std::move(datagram)}; }

Datagram WithFields(Bytes const& request, std::uint64_t arrived, std::function<void(ReplyFields&)> change,
                    Source from = Source::Server) {
    ReplyFields fields = ShiftedServer(request, arrived, 0);
    change(fields);
    return {ntptest::Reply(request, fields), from};
}

INSTANTIATE_TEST_SUITE_P(
    Responders, ReplyStatus,
    testing::Values(
        StatusCase{"Answered", [](Bytes const& r, std::uint64_t t) { return Send(Good(r, t)); },
                   NtpResponseStatusEnum::Success},
        StatusCase{"Silent", [](Bytes const&, std::uint64_t) { return std::vector<Datagram>{}; },
                   NtpResponseStatusEnum::Timeout},
        StatusCase{"KissOfDeath",
                   [](Bytes const& r, std::uint64_t t) { return Send(WithFields(r, t, [](auto& f) { f.stratum = 0; })); },
                   NtpResponseStatusEnum::KissOfDeath},
        // The stratum is looked at before the mode.
        StatusCase{"KissOfDeathInBroadcastMode",
                   [](Bytes const& r, std::uint64_t t) {
                       return Send(WithFields(r, t, [](auto& f) { f.stratum = 0; f.mode = 5; }));
                   },
                   NtpResponseStatusEnum::KissOfDeath},
        StatusCase{"BroadcastMode",
                   [](Bytes const& r, std::uint64_t t) { return Send(WithFields(r, t, [](auto& f) { f.mode = 5; })); },
                   NtpResponseStatusEnum::InvalidOperatingMode},
        StatusCase{"ClientMode",
                   [](Bytes const& r, std::uint64_t t) { return Send(WithFields(r, t, [](auto& f) { f.mode = 3; })); },
                   NtpResponseStatusEnum::InvalidOperatingMode},
        // Stratum 255 is a signed -1 to a careless reader; it is no kiss of death.
        StatusCase{"HighestStratum",
                   [](Bytes const& r, std::uint64_t t) { return Send(WithFields(r, t, [](auto& f) { f.stratum = 255; })); },
                   NtpResponseStatusEnum::Success},
        // A datagram too short to be a reply is skipped; when nothing else comes, the exchange
        // ends at its budget as an invalid response.
        StatusCase{"ShortPacket",
                   [](Bytes const& r, std::uint64_t t) {
                       Datagram d = Good(r, t);
                       d.bytes.resize(47);
                       return Send(d);
                   },
                   NtpResponseStatusEnum::InvalidResponse, true},
        StatusCase{"EmptyPacket", [](Bytes const&, std::uint64_t) { return Send(Datagram{}); },
                   NtpResponseStatusEnum::InvalidResponse, true},
        StatusCase{"ShortPacketThenAStaleReply",
                   [](Bytes const& r, std::uint64_t t) {
                       return std::vector<Datagram>{
                           Datagram{Bytes(20, 1)},
                           WithFields(r, t, [&](auto& f) { f.originate = ntptest::TransmitOf(r) + 1; }),
                       };
                   },
                   NtpResponseStatusEnum::InvalidResponse, true},
        // ... and cannot end the exchange before the reply that follows it.
        StatusCase{"ShortPacketThenTheReply",
                   [](Bytes const& r, std::uint64_t t) {
                       return std::vector<Datagram>{Datagram{Bytes(20, 1)}, Datagram{}, Good(r, t)};
                   },
                   NtpResponseStatusEnum::Success},
        // No receive or transmit time: the server has not told the time (the offset would
        // reach back to 1900).
        StatusCase{"ZeroTransmitTimestamp",
                   [](Bytes const& r, std::uint64_t t) { return Send(WithFields(r, t, [](auto& f) { f.transmit = 0; })); },
                   NtpResponseStatusEnum::InvalidResponse},
        StatusCase{"ZeroReceiveTimestamp",
                   [](Bytes const& r, std::uint64_t t) { return Send(WithFields(r, t, [](auto& f) { f.receive = 0; })); },
                   NtpResponseStatusEnum::InvalidResponse},
        // A round trip more than a second below zero cannot be measured: the server claims to
        // have held the request seconds longer than the whole exchange took.
        StatusCase{"ReceiveTimestampFrom1900",
                   [](Bytes const& r, std::uint64_t t) {
                       return Send(WithFields(r, t, [](auto& f) { f.receive = (86400ULL << 32) | 0x80000000ULL; }));
                   },
                   NtpResponseStatusEnum::InvalidResponse},
        StatusCase{"HeldLongerThanTheRoundTrip",
                   [](Bytes const& r, std::uint64_t t) {
                       return Send(WithFields(r, t, [](auto& f) { f.transmit = ntptest::Shift(f.receive, 10); }));
                   },
                   NtpResponseStatusEnum::InvalidResponse},
        // A server whose clock advances in whole seconds, its processing crossing a tick:
        // it reports a hold of a second, longer than the round trip, but by less than the
        // second its clock cannot resolve. A measurement, not a refusal.
        StatusCase{"OneSecondClockCrossedATick",
                   [](Bytes const& r, std::uint64_t t) {
                       return Send(WithFields(r, t, [](auto& f) {
                           f.receive = f.receive >> 32 << 32;
                           f.transmit = f.receive + (1ULL << 32);
                       }));
                   },
                   NtpResponseStatusEnum::Success},
        StatusCase{"LongPacket",
                   [](Bytes const& r, std::uint64_t t) {
                       Datagram d = Good(r, t);
                       d.bytes.resize(68, 0xEE);
                       return Send(d);
                   },
                   NtpResponseStatusEnum::Success},
        // Replies that do not answer this request are not taken: the wait goes on.
        StatusCase{"WrongOriginate",
                   [](Bytes const& r, std::uint64_t t) {
                       return Send(WithFields(r, t, [&](auto& f) { f.originate = ntptest::TransmitOf(r) + 1; }));
                   },
                   NtpResponseStatusEnum::Timeout},
        StatusCase{"ZeroOriginate",
                   [](Bytes const& r, std::uint64_t t) { return Send(WithFields(r, t, [](auto& f) { f.originate = 0; })); },
                   NtpResponseStatusEnum::Timeout},
        StatusCase{"FromAnotherPort",
                   [](Bytes const& r, std::uint64_t t) { return Send(WithFields(r, t, [](auto&) {}, Source::OtherPort)); },
                   NtpResponseStatusEnum::Timeout},
        StatusCase{"FromAnotherAddress",
                   [](Bytes const& r, std::uint64_t t) {
                       return Send(WithFields(r, t, [](auto&) {}, Source::OtherAddress));
                   },
                   NtpResponseStatusEnum::Timeout},
        // A kiss of death or a short packet from elsewhere cannot end the exchange either.
        StatusCase{"KissOfDeathFromAnotherPort",
                   [](Bytes const& r, std::uint64_t t) {
                       return Send(WithFields(r, t, [](auto& f) { f.stratum = 0; }, Source::OtherPort));
                   },
                   NtpResponseStatusEnum::Timeout},
        StatusCase{"ForgedKissOfDeath",
                   [](Bytes const& r, std::uint64_t t) {
                       return Send(WithFields(r, t, [](auto& f) { f.stratum = 0; f.originate = 0; }));
                   },
                   NtpResponseStatusEnum::Timeout},
        StatusCase{"ShortPacketFromAnotherPort",
                   [](Bytes const&, std::uint64_t) { return Send(Datagram{Bytes(20, 1), Source::OtherPort}); },
                   NtpResponseStatusEnum::Timeout},
        // ... and once they are skipped, the real reply still counts.
        StatusCase{"StrangersThenTheReply",
                   [](Bytes const& r, std::uint64_t t) {
                       return std::vector<Datagram>{
                           WithFields(r, t, [](auto& f) { f.stratum = 0; }, Source::OtherPort),
                           WithFields(r, t, [](auto&) {}, Source::OtherAddress),
                           WithFields(r, t, [](auto& f) { f.stratum = 0; f.originate = 7; }),
                           Good(r, t),
                       };
                   },
                   NtpResponseStatusEnum::Success}),
    [](testing::TestParamInfo<StatusCase> const& info) { return std::string(info.param.name); });

// With receive and transmit timestamps equal to the request's transmit timestamp plus the
// shift, the offset is the shift minus half the round trip: exact, whatever the delays.
TEST(NtpExchange, OffsetAndRoundTripFollowTheServersClock) {
    for (double const shift : {5.0, -5.0, 0.25, -3600.0}) {
        NtpResponder responder([shift](Bytes const& request, std::uint64_t) {
            ReplyFields fields;
            fields.receive = ntptest::Shift(ntptest::TransmitOf(request), shift);
            fields.transmit = fields.receive;
            return Send({ntptest::Reply(request, fields)});
        });
        Exchange const run = Query(responder);
        ASSERT_EQ(run.response.status, NtpResponseStatusEnum::Success) << shift;
        EXPECT_GE(run.response.roundTripDelayMs, 0) << shift;
        EXPECT_LE(run.response.roundTripDelayMs, static_cast<double>(run.elapsed.count() + 1)) << shift;
        EXPECT_NEAR(run.response.localClockOffsetMs + run.response.roundTripDelayMs / 2, shift * 1000, 0.01) << shift;
    }
}

// The server's time spent between receiving and sending is no part of the round trip.
TEST(NtpExchange, ServerProcessingTimeIsLeftOutOfTheRoundTrip) {
    constexpr auto Hold = 300ms;
    NtpResponder responder([Hold](Bytes const& request, std::uint64_t arrived) {
        // A slow server: it holds the request before it answers, and says so.
        std::this_thread::sleep_for(Hold);
        ReplyFields fields;
        fields.receive = arrived;
        fields.transmit = ntptest::NtpNow();
        return Send({ntptest::Reply(request, fields)});
    });
    Exchange const run = Query(responder);
    ASSERT_EQ(run.response.status, NtpResponseStatusEnum::Success);
    EXPECT_GE(run.response.roundTripDelayMs, 0);
    EXPECT_LT(run.response.roundTripDelayMs, static_cast<double>((run.elapsed - Hold).count() + 1));
    // One clock on both sides: the offset is within half the round trip.
    EXPECT_LE(std::abs(run.response.localClockOffsetMs), run.response.roundTripDelayMs / 2 + 0.01);
}

// Servers whose clocks advance in ticks coarser than a loopback round trip: whenever their
// processing crosses a tick, the reply claims a whole tick of hold, and the round trip
// computed from it falls below zero. Every such reply is a measurement: the round trip is
// reported as 0, the offset stays within a tick (plus the round trip) of the truth.
TEST(NtpExchange, ServersWithACoarseClockAreMeasured) {
    struct Case {
        char const* name;
        std::chrono::nanoseconds tick;
        std::chrono::nanoseconds hold;
    };
    constexpr int Runs = 200;
    for (Case const& c : {Case{"1 ms tick, 0.2 ms hold", 1ms, 200us}, Case{"15.625 ms tick, 2 ms hold", 15625us, 2ms}}) {
        NtpResponder responder(ntptest::CoarseClockServer(c.tick, c.hold));
        int refused = 0;
        int belowZero = 0;
        for (int run = 0; run < Runs; ++run) {
            Exchange const exchange = Query(responder);
            if (exchange.response.status != NtpResponseStatusEnum::Success) {
                ++refused;
                continue;
            }
            EXPECT_GE(exchange.response.roundTripDelayMs, 0) << c.name;
            EXPECT_LE(exchange.response.roundTripDelayMs, static_cast<double>(exchange.elapsed.count() + 1)) << c.name;
            belowZero += exchange.response.roundTripDelayMs == 0 ? 1 : 0;
            double const bound = std::chrono::duration<double, std::milli>(c.tick).count() + exchange.elapsed.count() + 1;
            EXPECT_LE(std::abs(exchange.response.localClockOffsetMs), bound) << c.name;
        }
        EXPECT_EQ(refused, 0) << c.name << ": " << refused << " of " << Runs << " refused, " << belowZero
                              << " reported with a round trip of 0";
    }
}

// The boundary peer: a server with a one-second clock whose processing crossed a tick
// (transmit fraction 0, one second after the receive time). Its round trip, one second
// below the real one, is reported as 0, and the offset is that of the four timestamps.
TEST(NtpExchange, ATickOfASecondClockIsARoundTripOfZero) {
    std::mutex lock;
    std::uint64_t t1 = 0;
    std::uint64_t t2 = 0;
    NtpResponder responder([&](Bytes const& request, std::uint64_t arrived) {
        ReplyFields fields;
        fields.receive = arrived >> 32 << 32;
        fields.transmit = fields.receive + (1ULL << 32);
        std::lock_guard<std::mutex> hold(lock);
        t1 = ntptest::TransmitOf(request);
        t2 = fields.receive;
        return Send({ntptest::Reply(request, fields)});
    });
    Exchange const run = Query(responder);
    ASSERT_EQ(run.response.status, NtpResponseStatusEnum::Success);
    std::lock_guard<std::mutex> hold(lock);
    auto const seconds = [](std::uint64_t later, std::uint64_t earlier) {
        return (static_cast<double>(later) - static_cast<double>(earlier)) / 4294967296.0;
    };
    // T4 lies between T1 and T1 plus the time the exchange took, so the offset
    // ((T2 - T1) + (T3 - T4)) / 2 lies within half of that below (T2 - T1) + 0.5 s.
    double const upper = (seconds(t2, t1) + 0.5) * 1000;
    double const elapsed = static_cast<double>(run.elapsed.count() + 1);
    EXPECT_LE(run.response.localClockOffsetMs, upper + 0.01);
    EXPECT_GE(run.response.localClockOffsetMs, upper - elapsed / 2 - 0.01);
    if (run.elapsed < 999ms) {
        EXPECT_EQ(run.response.roundTripDelayMs, 0);
        // The log, which shows the four timestamps, says why the round trip is 0.
        auto const debug = run.logger->At(LogLevelEnum::Debug);
        ASSERT_EQ(debug.size(), 1u);
        EXPECT_EQ(debug[0].rfind("The time stamps give a round-trip delay of -", 0), 0u) << debug[0];
        EXPECT_NE(debug[0].find(" ms, below zero by no more than a clock tick explains; reported as 0."), std::string::npos)
            << debug[0];
    }
}

// Root delay and dispersion are unsigned 16.16 fixed-point seconds.
TEST(NtpExchange, RootDelayAndDispersionAreUnsignedFixedPoint) {
    struct Case {
        std::uint32_t raw;
        double milliseconds;
    };
    for (Case const c : {Case{0x00010000, 1000}, Case{0x00008000, 500}, Case{0x00000001, 1000.0 / 65536},
                         Case{0x80000000, 32768000}, Case{0xFFFFFFFF, 4294967295.0 / 65536 * 1000}, Case{0, 0}}) {
        NtpResponder responder([c](Bytes const& request, std::uint64_t arrived) {
            ReplyFields fields = ShiftedServer(request, arrived, 0);
            fields.rootDelay = c.raw;
            fields.rootDispersion = c.raw;
            return Send({ntptest::Reply(request, fields)});
        });
        Exchange const run = Query(responder);
        ASSERT_EQ(run.response.status, NtpResponseStatusEnum::Success);
        EXPECT_DOUBLE_EQ(run.response.rootDelayMs, c.milliseconds) << std::hex << c.raw;
        EXPECT_DOUBLE_EQ(run.response.rootDispersionMs, c.milliseconds) << std::hex << c.raw;
    }
}

// The request is a client request (version 3 or 4, mode 3) and carries the clock at sending.
TEST(NtpExchange, RequestCarriesOurTransmitTimestamp) {
    Bytes seen;
    std::uint64_t arrivedAt = 0;
    NtpResponder responder([&](Bytes const& request, std::uint64_t arrived) {
        seen = request;
        arrivedAt = arrived;
        return Send(Good(request, arrived));
    });
    std::uint64_t const before = ntptest::NtpNow();
    Exchange const run = Query(responder);
    ASSERT_EQ(run.response.status, NtpResponseStatusEnum::Success);
    ASSERT_EQ(seen.size(), 48u);
    EXPECT_EQ(seen[0] & 0x07, 3);
    std::uint64_t const transmit = ntptest::TransmitOf(seen);
    // Microsecond resolution: allow one microsecond below the reading taken before.
    EXPECT_GE(transmit, ntptest::Shift(before, -0.000001));
    EXPECT_LE(transmit, arrivedAt);
}

TEST(NtpExchange, WorksOverIpv6) {
    NtpResponder responder([](Bytes const& r, std::uint64_t t) { return Send(Good(r, t)); }, "::1");
    EXPECT_EQ(Query(responder, Ample, AddressFamilyEnum::IPv6).response.status, NtpResponseStatusEnum::Success);
}

// A request for any family is made over IPv4.
TEST(NtpExchange, AnyFamilyMeansIpv4) {
    NtpResponder responder([](Bytes const& r, std::uint64_t t) { return Send(Good(r, t)); });
    EXPECT_EQ(Query(responder, Ample, AddressFamilyEnum::Any).response.status, NtpResponseStatusEnum::Success);
}

// No time left: the request still goes out, but nothing is waited for.
TEST(NtpExchange, ZeroBudgetTimesOutWithoutWaiting) {
    NtpResponder responder([](Bytes const&, std::uint64_t) { return std::vector<Datagram>{}; });
    Exchange const run = Query(responder, 0ms);
    EXPECT_EQ(run.response.status, NtpResponseStatusEnum::Timeout);
    EXPECT_TRUE(responder.WaitForRequests(1));
}

TEST(NtpExchange, AddressErrorsAreNetworkFailures) {
    struct Case {
        char const* host;
        AddressFamilyEnum family;
    };
    // Nothing is sent in either case: the name is no address, and an IPv6 address cannot be
    // reached from an IPv4 socket.
    for (Case const c : {Case{"localhost", AddressFamilyEnum::IPv4}, Case{"::1", AddressFamilyEnum::IPv4}}) {
        auto logger = std::make_shared<ntptest::RecordingLogger>();
        NTP::PocoNtpProvider provider(logger);
        NtpResponse const response = provider.Query(c.host, 9, Ample, c.family);
        EXPECT_EQ(response.status, NtpResponseStatusEnum::NetworkFailure) << c.host;
        auto const errors = logger->At(LogLevelEnum::Error);
        ASSERT_EQ(errors.size(), 1u) << c.host;
        EXPECT_EQ(errors[0].rfind(std::string("Poco NTP request failed. host='") + c.host + "', port=9, addressFamily=2, error='", 0), 0u)
            << errors[0];
    }
}

TEST(NtpExchange, LogsTheFourTimestampsOfASuccess) {
    NtpResponder responder([](Bytes const& request, std::uint64_t) {
        ReplyFields fields;
        // A time from before 1970 is written as the start of 1970 with its fraction; the
        // other is 1970-01-02 00:00:00.25 UTC. (Sent after it was received, the reply would
        // claim a round trip seventy years below zero.)
        fields.receive = ((2208988800ULL + 86400) << 32) | 0x40000000ULL;
        fields.transmit = (86400ULL << 32) | 0x80000000ULL;
        return Send({ntptest::Reply(request, fields)});
    });
    Exchange const run = Query(responder);
    ASSERT_EQ(run.response.status, NtpResponseStatusEnum::Success);
    std::string line;
    for (auto const& text : run.logger->At(LogLevelEnum::Info)) {
        if (text.rfind("NTP timestamps: ", 0) == 0) {
            line = text;
        }
    }
    EXPECT_NE(line.find(", Receive Time (T2): 1970-01-02 00:00:00.250000000 UTC, Transmit Time (T3): "
                        "1970-01-01 00:00:00.500000000 UTC, Destination Time (T4): "),
              std::string::npos)
        << line;
}

TEST(NtpExchange, RefusesANullLogger) {
    try {
        NTP::PocoNtpProvider provider(nullptr);
        FAIL() << "no error";
    } catch (std::exception const& error) {
        EXPECT_STREQ(error.what(), "PocoNtpProvider: logger cannot be null.");
    }
}

}  // namespace
