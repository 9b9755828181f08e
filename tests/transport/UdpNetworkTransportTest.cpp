/*
 * Tests the UDP transport over loopback in a private network namespace. It covers the
 * construction-time cap and the per-call budget on waits, cutting a datagram to the receive limit,
 * an unused port, and construction and argument checks. UdpExchange connects a datagram socket
 * through the transport and does one send followed by one receive. Each case gets a fresh peer,
 * transport and log, so log lookups see only that case.
 */
#include "TransportTestSupport.hpp"
#include "ksvlibrary/ErrorText.hpp"
#include "lab/transport/LoopbackPeers.hpp"
#include "transport/UdpNetworkTransport.hpp"

#include "ksvlibrary/Networking/XReceiveError.hpp"
#include "ksvlibrary/Networking/XReceiveTimeout.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

namespace {

using namespace transporttest;
using namespace KsvLibrary::Networking;
using Transport::UdpNetworkTransport;
using Clock = std::chrono::steady_clock;

// Declaration order matters: the log exists before the transport takes its logger, and the
// transport before its Connect sets socket.
struct UdpExchange {
    CapturedLog log;
    UdpNetworkTransport transport;
    SocketHandle socket;

    // capMs is the construction-time cap on waits; the connect has its own 5000 ms budget.
    UdpExchange(std::uint16_t port, long capMs = 5000)
        : transport(std::chrono::milliseconds(capMs), log.logger),
          socket(transport.Connect(Node("127.0.0.1", port, SocketType::Datagram).GetCurrentNode(), Ms(5000),
                                   "127.0.0.1")) {}

    // Sends the request, then receives with the given limit and budget.
    std::string Exchange(std::string const& request, unsigned long maxBytes, long budget = 10000) {
        Clock::time_point first;
        unsigned long sent = 0;
        transport.Send(socket, {request.begin(), request.end()}, Ms(budget), first, sent);
        // EXPECT rather than ASSERT, so a short send is reported and the receive still runs.
        EXPECT_EQ(sent, request.size());
        // Preset with one byte, so an empty reply shows that Receive cleared it rather than left
        // it alone.
        Transport::ReceivedData data{'x'};
        transport.Receive(socket, maxBytes, Ms(budget), first, data);
        std::vector<unsigned char> const bytes = data.ToVector();
        return {bytes.begin(), bytes.end()};
    }
};

TEST(UdpNetworkTransport, AnswersComeBackWithinTheLimit) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    struct Case {
        std::string reply;
        unsigned long maxBytes;
        std::string kept;
        bool logsLength;
    };
    // In the third case a 100-byte reply with limit 10 keeps 10 bytes and logs the full 100. The
    // 60000-byte reply with an equal limit comes back whole and logs nothing.
    std::vector<Case> const cases = {
        {"pong", 100, "pong", false},
        {"", 100, "", false},
        // A datagram above the limit is cut to it: the download limit always holds.
        {std::string(100, 'z'), 10, std::string(10, 'z'), true},
        {std::string(60000, 'y'), 60000, std::string(60000, 'y'), false},
    };
    for (auto const& c : cases) {
        hvtest::UdpPeer peer([&c](std::string const&) { return c.reply; });
        UdpExchange udp(peer.port());
        EXPECT_EQ(udp.Exchange("ping", c.maxBytes), c.kept) << c.reply.size();
        // The log line carries the datagram's full size, not the kept size.
        bool const logged = udp.log.Text().find("UDP client has received more that max bytes to receive. Total bytes "
                                                "received: " + std::to_string(c.reply.size()) + ".") != std::string::npos;
        EXPECT_EQ(logged, c.logsLength) << c.reply.size();
    }
}

TEST(UdpNetworkTransport, TheCapBoundsTheWait) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::UdpPeer silent([](std::string const&) { return std::nullopt; });
    struct Case {
        long cap;
        long budget;
        long waited;
    };
    // The wait reported is the smaller of cap and budget: cap 300 with budget 60000 gives 300, and
    // cap 60000 with budget 250 gives 250.
    for (auto const& c : std::vector<Case>{{300, 60000, 300}, {60000, 250, 250}}) {
        UdpExchange udp(silent.port(), c.cap);
        auto const start = Clock::now();
        EXPECT_EQ(ksvtest::ErrorOf<XReceiveTimeout>([&] { udp.Exchange("ping", 100, c.budget); }),
                  "A timeout occurred. Reason: Receive operation timed out after " + std::to_string(c.waited) +
                      " ms. Receive timeout (UDP).");
        // Only a hang guard; the exact wait is checked through the message.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "hang guard";
    }
}

// With no listener, the refusal shows up on the receive as XReceiveError with the system's
// message, not on the send.
TEST(UdpNetworkTransport, ClosedPortIsAReceiveFailure) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    UdpExchange udp(hvtest::UnusedPort());
    EXPECT_EQ(ksvtest::ErrorOf<XReceiveError>([&] { udp.Exchange("ping", 100); }),
              "Receive operation failed. UDP receive failed: Connection refused");
}

TEST(UdpNetworkTransport, ConstructionAndArgumentChecks) {
    CapturedLog log;
    // 2147484000 lies above the range the message states, so construction fails.
    EXPECT_EQ(ksvtest::ErrorOf<KsvLibrary::XBrokenInvariantsError>(
                  [&] { UdpNetworkTransport(std::chrono::milliseconds(2147484000), log.logger); }),
              "Expected durationMilliseconds value is between [0,2147483647]. Provided: 2147484000");
    EXPECT_EQ(ksvtest::ErrorOf<KsvLibrary::XBrokenInvariantsError>(
                  [&] { UdpNetworkTransport(std::chrono::milliseconds(1000), nullptr); }),
              "UdpNetworkTransport: logger cannot be null.");
    // A cap just inside the range is accepted.
    UdpNetworkTransport transport(std::chrono::milliseconds(2147483000), log.logger);
    SocketHandle invalid;
    Clock::time_point first;
    Transport::ReceivedData data;
    // The transport's own argument errors reach the caller unconverted.
    EXPECT_EQ(ksvtest::ErrorOf<KsvLibrary::XInvalidOperationError>(
                  [&] { transport.Receive(invalid, 10, Ms(100), first, data); }),
              "Invalid operation: Invalid socket handle provided for UDP receive operation.");
}

}  // namespace
