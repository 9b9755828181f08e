/*
 * Tests the TCP transport against loopback peers inside a private network namespace, covering
 * connect, send, receive, timeouts and argument edges. Connected owns a captured log, a transport
 * and a socket opened by that transport's own Connect, so most tests start from an open connection
 * to their peer. Tests check returned bytes, exact exception texts and some log lines.
 * Steady-clock stamps check that the transport's first-send and first-byte times fall in order
 * after the call starts. Each test creates the namespace guard before any peer or socket.
 */
#include "TransportTestSupport.hpp"
#include "ksvlibrary/ErrorText.hpp"
#include "lab/transport/LoopbackPeers.hpp"
#include "transport/TcpNetworkTransport.hpp"

#include "ksvlibrary/Networking/XConnectError.hpp"
#include "ksvlibrary/Networking/XConnectTimeout.hpp"
#include "ksvlibrary/Networking/XReceiveError.hpp"
#include "ksvlibrary/Networking/XReceiveTimeout.hpp"
#include "ksvlibrary/Networking/XSendError.hpp"
#include "ksvlibrary/Networking/XSendTimeout.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <future>
#include <poll.h>
#include <sys/socket.h>

namespace {

using namespace transporttest;
using namespace KsvLibrary::Networking;
using Transport::TcpNetworkTransport;
using Clock = std::chrono::steady_clock;

// Copies each character into one byte; empty text gives an empty vector.
std::vector<unsigned char> Bytes(std::string const& text) {
    return {text.begin(), text.end()};
}

// Inverse of Bytes, so received bytes can be compared with string literals.
std::string Text(std::vector<unsigned char> const& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Members initialize in declaration order: log must exist before the transport takes its logger,
// and the transport before socket is set from its Connect.
struct Connected {
    CapturedLog log;
    TcpNetworkTransport transport;
    SocketHandle socket;

    Connected(std::uint16_t port, bool waitForEof = false)
        : transport(waitForEof, log.logger),
          socket(transport.Connect(Node("127.0.0.1", port, SocketType::Stream).GetCurrentNode(), Ms(5000),
                                   "127.0.0.1")) {}

    // Receives up to maxBytes within budget milliseconds, drops the first-byte stamp and returns
    // the bytes; a timeout exception propagates to the test.
    std::vector<unsigned char> Receive(unsigned long maxBytes, long budget = 10000) {
        Transport::ReceivedData data;
        Clock::time_point first;
        transport.Receive(socket, maxBytes, Ms(budget), first, data);
        return data.ToVector();
    }
};

// The echo peer replies with what it read. sent must equal 5, the length of "hello", and the
// stamps must satisfy before <= firstSend <= firstByte.
TEST(TcpNetworkTransport, EchoesTheRequestAndStampsTheFirstBytes) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer peer(hvtest::EchoOnce);
    Connected c(peer.port());
    auto const before = Clock::now();
    Clock::time_point firstSend, firstByte;
    unsigned long sent = 0;
    c.transport.Send(c.socket, Bytes("hello"), Ms(5000), firstSend, sent);
    Transport::ReceivedData data;
    // The peer answers only once the request is complete: the send must half-close.
    c.transport.Receive(c.socket, 100, Ms(10000), firstByte, data);
    EXPECT_EQ(sent, 5u);
    EXPECT_EQ(Text(data.ToVector()), "hello");
    EXPECT_LE(before, firstSend);
    EXPECT_LE(firstSend, firstByte);
    // The default fixture passes false, which the transport logs as 0 at construction.
    EXPECT_NE(c.log.Text().find("TcpNetworkTransport initialized with isWaitForEof: 0"), std::string::npos);
}

// A port with no listener must surface as XConnectError carrying ECONNREFUSED as its code, not as
// a timeout.
TEST(TcpNetworkTransport, RefusedPortIsAConnectErrorWithTheSocketError) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    CapturedLog log;
    TcpNetworkTransport transport(false, log.logger);
    auto node = Node("127.0.0.1", hvtest::UnusedPort(), SocketType::Stream);
    try {
        transport.Connect(node.GetCurrentNode(), Ms(5000), "127.0.0.1");
        FAIL() << "connected to a closed port";
    } catch (XConnectError const& error) {
        EXPECT_EQ(error.code().value(), ECONNREFUSED);
        EXPECT_NE(std::string(error.what()).find("There're errors in the socket used for the TCP connect."),
                  std::string::npos)
            << error.what();
    }
}

// The full listener leaves the connect unanswered, so only the 300 ms budget ends it, and the
// message names that budget and the destination.
TEST(TcpNetworkTransport, UnansweredConnectRunsOutOfTime) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::FullListener full;
    CapturedLog log;
    TcpNetworkTransport transport(false, log.logger);
    auto node = Node("127.0.0.1", full.port(), SocketType::Stream);
    auto const start = Clock::now();
    EXPECT_EQ(ksvtest::ErrorOf<XConnectTimeout>([&] { transport.Connect(node.GetCurrentNode(), Ms(300), "127.0.0.1"); }),
              "A timeout occurred. Reason: Connection establishment timed out after 300 ms. "
              "TCP connect timed out for destination: 127.0.0.1.");
    // Only a lower bound: the transport must not give up before its budget.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
}

TEST(TcpNetworkTransport, SilentPeerEndsTheReceiveAtItsBudget) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer peer(hvtest::StaySilent);
    Connected c(peer.port());
    // Preset with one byte to show that a timed-out receive leaves data empty; the message reports
    // 0 of 100 bytes.
    Transport::ReceivedData data{'x'};
    Clock::time_point first;
    EXPECT_EQ(ksvtest::ErrorOf<XReceiveTimeout>([&] { c.transport.Receive(c.socket, 100, Ms(200), first, data); }),
              "A timeout occurred. Reason: Receive operation timed out after 200 ms. 0 bytes received out of 100");
    EXPECT_TRUE(data.empty());
}

// The peer sends 20000 bytes then closes; a limit of 5000 must yield exactly 5000 bytes whether or
// not the transport waits for EOF.
TEST(TcpNetworkTransport, NeverTakesMoreThanTheLimit) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer peer(hvtest::SendAndClose(std::string(20000, 'a')));
    // The same peer serves a fresh connection for each mode.
    for (bool waitForEof : {false, true}) {
        Connected c(peer.port(), waitForEof);
        EXPECT_EQ(c.Receive(5000).size(), 5000u) << "wait for EOF: " << waitForEof;
    }
}

// A peer that closes without sending ends the receive normally, with no exception and empty data.
TEST(TcpNetworkTransport, PeerClosingWithoutDataIsAnEmptyAnswer) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer peer(hvtest::SendAndClose(""));
    Connected c(peer.port());
    auto const before = Clock::now();
    Clock::time_point first;
    Transport::ReceivedData data;
    c.transport.Receive(c.socket, 100, Ms(5000), first, data);
    EXPECT_TRUE(data.empty());
    // first starts at the clock's epoch, so this shows the stamp is set even when no byte arrives.
    EXPECT_LE(before, first);
    EXPECT_NE(c.log.Text().find("closed by server. No more data to read. Total bytes received: 0."), std::string::npos);
}

// The peer sends a first chunk, then a second one only when the test lets it go on.
TEST(TcpNetworkTransport, WaitForEofDecidesWhetherAPauseEndsTheReceive) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    // Each mode needs a new promise, because a promise's value can be set only once.
    for (bool waitForEof : {false, true}) {
        std::promise<void> goOn;
        // A shared future can be copied into the peer's lambda, which a plain std::future cannot.
        auto released = goOn.get_future().share();
        hvtest::TcpPeer peer([released](int connection, int) {
            hvtest::WriteAll(connection, "first;");
            // The bounded wait keeps the peer thread from hanging if the test fails before
            // releasing it.
            released.wait_for(std::chrono::seconds(20));
            hvtest::WriteAll(connection, "second");
        });
        Connected c(peer.port(), waitForEof);
        // Waiting for EOF, the receive lasts until the peer closes, so releasing first lets both
        // chunks arrive; without it the receive must return after "first;", and only then is the
        // peer let go.
        if (waitForEof) {
            goOn.set_value();
            EXPECT_EQ(Text(c.Receive(100)), "first;second");
        } else {
            EXPECT_EQ(Text(c.Receive(100)), "first;");
            goOn.set_value();
        }
    }
}

TEST(TcpNetworkTransport, SendToAResetConnectionIsASendErrorNotASignal) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer peer([](int connection, int stop) {
        // Resets the connection once the client has shown it is connected.
        char go = 0;
        // Reads the client's byte once it arrives; stop lets the wait end early.
        if (hvtest::WaitReady(connection, POLLIN, stop)) {
            ::recv(connection, &go, 1, 0);
        }
        // Linger on with a zero timeout makes the close of this connection a reset rather than an
        // orderly shutdown.
        linger const reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    });
    Connected c(peer.port());
    // MSG_NOSIGNAL keeps this raw send from raising SIGPIPE; its byte is what releases the peer.
    ASSERT_EQ(::send(c.socket.GetSocketDescriptor(), "g", 1, MSG_NOSIGNAL), 1);
    // The reset has arrived once the socket reports the hang-up.
    pollfd entry{c.socket.GetSocketDescriptor(), POLLIN, 0};
    // ASSERT ends the test if no event arrives within 20 s.
    ASSERT_EQ(::poll(&entry, 1, 20000), 1);
    Clock::time_point first;
    unsigned long sent = 0;
    // A large buffer, so the send has plenty to push after the reset.
    std::vector<unsigned char> const data(100000, 'x');
    std::string text;
    // Up to three attempts, stopping at the first XSendError; the process still running here shows
    // the failure came back as an exception, not a signal.
    for (int attempt = 0; attempt < 3 && text.empty(); ++attempt) {
        try {
            c.transport.Send(c.socket, data, Ms(2000), first, sent);
        } catch (XSendError const& error) {
            text = error.what();
        }
    }
    EXPECT_NE(text.find("Failed to send TCP data."), std::string::npos) << text;
}

TEST(TcpNetworkTransport, EdgesOfTheArguments) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer peer([](int connection, int stop) {
        // Reports whether the request ended with a half-close.
        std::string const request = hvtest::ReadUntilEof(connection, stop);
        hvtest::WriteAll(connection, "got:" + request);
    });
    CapturedLog log;
    TcpNetworkTransport transport(false, log.logger);
    SocketHandle invalid;
    Clock::time_point first;
    // Preset to 7 to show that Send resets it to 0.
    unsigned long sent = 7;
    // Preset to show that Receive clears its output.
    Transport::ReceivedData data{'x'};

    // A zero limit returns at once without touching the socket, even an invalid one.
    transport.Receive(invalid, 0, Ms(100), first, data);
    EXPECT_TRUE(data.empty()) << "a limit of 0 reads nothing, whatever the socket";
    transport.Send(invalid, {}, Ms(100), first, sent);
    EXPECT_EQ(sent, 0u) << "empty data sends nothing, whatever the socket";
    // Non-empty data on an invalid handle becomes XSendError, with the invalid-operation text
    // inside its message.
    EXPECT_NE(ksvtest::ErrorOf<XSendError>([&] { transport.Send(invalid, Bytes("abc"), Ms(100), first, sent); })
                  .find("Invalid socket operation in TCP send. Invalid operation: Invalid socket handle provided for TCP send operation."),
              std::string::npos);

    Connected c(peer.port());
    // A zero budget on a live connection times out before sending anything: 0 of 3 bytes.
    EXPECT_EQ(ksvtest::ErrorOf<XSendTimeout>([&] { c.transport.Send(c.socket, Bytes("abc"), Ms(0), first, sent); }),
              "A timeout occurred. Reason: Send operation timed out after 0 ms. Only 0 bytes sent out of 3.");
    // The receive with a zero budget fails the same way: 0 of 10 bytes.
    EXPECT_EQ(ksvtest::ErrorOf<XReceiveTimeout>([&] { c.transport.Receive(c.socket, 10, Ms(0), first, data); }),
              "A timeout occurred. Reason: Receive operation timed out after 0 ms. 0 bytes received out of 10");
    // The send of budget 0 still half-closed the connection: the peer saw an empty request.
    EXPECT_EQ(Text(c.Receive(100)), "got:");
}

// Construction rejects a null logger with XBrokenInvariantsError.
TEST(TcpNetworkTransport, RefusesANullLogger) {
    EXPECT_EQ(ksvtest::ErrorOf<KsvLibrary::XBrokenInvariantsError>([] { TcpNetworkTransport(false, nullptr); }),
              "TcpNetworkTransport: logger cannot be null.");
}

}  // namespace
