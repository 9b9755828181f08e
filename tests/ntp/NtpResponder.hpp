#pragma once

// A small NTP server for the tests, on a loopback address with a port of the system's
// choosing: it answers each request with what the test's behaviour returns (right replies,
// kisses of death, stale or forged replies, datagrams from another port or address, short
// packets, or nothing at all). It is bound before the constructor returns, so a client
// may send at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ntptest {

using Bytes = std::vector<std::uint8_t>;

// Where a datagram is sent from.
enum class Source {
    Server,        // the address and port that were asked
    OtherPort,     // the same address, another port
    OtherAddress,  // another loopback address (IPv4 only)
};

struct Datagram {
    Bytes bytes;
    Source from = Source::Server;
};

// The fields of a server reply that the tests vary. Timestamps are NTP timestamps
// (seconds since 1900 in the high half, 2^-32 s units in the low half).
struct ReplyFields {
    std::uint8_t stratum = 2;
    std::uint8_t mode = 4;  // server
    std::uint32_t rootDelay = 0;       // 16.16 fixed-point seconds
    std::uint32_t rootDispersion = 0;  // 16.16 fixed-point seconds
    std::optional<std::uint64_t> originate;  // default: the request's transmit timestamp
    std::uint64_t receive = 0;
    std::uint64_t transmit = 0;
};

// What to send for one request, given the request and the time it arrived.
using Behaviour = std::function<std::vector<Datagram>(Bytes const& request, std::uint64_t arrived)>;

class NtpResponder {
public:
    // `address` is "127.0.0.1" or "::1".
    explicit NtpResponder(Behaviour behaviour, std::string address = "127.0.0.1");
    ~NtpResponder();
    NtpResponder(NtpResponder const&) = delete;
    NtpResponder& operator=(NtpResponder const&) = delete;

    std::string const& Address() const { return address_; }
    unsigned short Port() const { return port_; }
    // Waits (bounded) until `count` requests have arrived; false if they did not.
    bool WaitForRequests(int count) const;

private:
    void Serve();

    Behaviour behaviour_;
    std::string address_;
    int family_ = 0;
    int server_ = -1;
    int otherPort_ = -1;
    int otherAddress_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// The system clock now, as an NTP timestamp.
std::uint64_t NtpNow();
// The system clock rounded down to a whole number of `tick`s, as an NTP timestamp: the
// clock of a server that advances only in ticks (1 ms, 15.625 ms, a whole second).
std::uint64_t NtpNowInTicks(std::chrono::nanoseconds tick);
// A server with such a clock that holds each request for `hold` before it answers: it
// stamps the receive time when it takes the request and the transmit time after the hold,
// both from its coarse clock, so a hold that crosses a tick reports a whole tick.
Behaviour CoarseClockServer(std::chrono::nanoseconds tick, std::chrono::nanoseconds hold);
// An NTP timestamp `seconds` (may be negative or fractional) after `timestamp`.
std::uint64_t Shift(std::uint64_t timestamp, double seconds);
// The transmit timestamp of a request (bytes 40 to 47).
std::uint64_t TransmitOf(Bytes const& request);
// A 48-byte reply with the given fields.
Bytes Reply(Bytes const& request, ReplyFields const& fields);

}  // namespace ntptest
