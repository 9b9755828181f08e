#include "TransportTestSupport.hpp"
#include "ksvlibrary/ErrorText.hpp"
#include "lab/transport/FloodPeers.hpp"
#include "lab/transport/LoopbackPeers.hpp"
#include "lab/transport/TestPki.hpp"
#include "lab/transport/TlsPeer.hpp"
#include "transport/SecureTcpNetworkTransport.hpp"
#include "transport/SigpipeGuard.hpp"
#include "transport/XOpensslError.hpp"
#include "transport/XSslHandshakeError.hpp"
#include "transport/XSslHandshakeTimeout.hpp"

#include "ksvlibrary/Networking/XReceiveError.hpp"
#include "ksvlibrary/Networking/XReceiveTimeout.hpp"
#include "ksvlibrary/Networking/XSendError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <openssl/err.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace transporttest;
using namespace KsvLibrary::Networking;
using Transport::SecureTcpNetworkTransport;
using Clock = std::chrono::steady_clock;

constexpr char StatusRequest[] = "GET / HTTP/1.0\r\n\r\n";

// The time-outs of the poll() calls of a thread that points this at a list: what each wait of
// an operation was given, which no load on the machine changes (how long a wait took, a busy
// machine can stretch without end). The binary is linked with --wrap=poll.
thread_local std::vector<int>* pollTimeouts = nullptr;

}  // namespace

extern "C" int __real_poll(pollfd* descriptors, nfds_t count, int timeout);

extern "C" int __wrap_poll(pollfd* descriptors, nfds_t count, int timeout) {
    if (pollTimeouts != nullptr) {
        pollTimeouts->push_back(timeout);
    }
    return __real_poll(descriptors, count, timeout);
}

namespace {

struct TlsClient {
    CapturedLog log;
    SecureTcpNetworkTransport transport;
    SocketHandle socket;

    TlsClient(std::string const& caFile, std::string const& host, std::uint16_t port, bool ignoreErrors,
              bool waitForEof = true, std::shared_ptr<KsvLibrary::KsvLogger::ILogger> logger = nullptr)
        : transport(caFile, "", host, waitForEof, ignoreErrors, logger ? logger : log.logger),
          socket(transport.Connect(Node("127.0.0.1", port, SocketType::Stream).GetCurrentNode(), Ms(5000),
                                   "127.0.0.1")) {}

    // Handshake, status request, and the answer (at most maxBytes).
    std::string Exchange(unsigned long maxBytes = 1000000) {
        transport.SslHandshake(socket, Ms(10000));
        Clock::time_point first;
        unsigned long sent = 0;
        std::string const request = StatusRequest;
        transport.Send(socket, {request.begin(), request.end()}, Ms(10000), first, sent);
        EXPECT_EQ(sent, request.size());
        Transport::ReceivedData data;
        transport.Receive(socket, maxBytes, Ms(10000), first, data);
        std::vector<unsigned char> const bytes = data.ToVector();
        return {bytes.begin(), bytes.end()};
    }
};

std::vector<std::string> ServeWith(hvtest::ServerCertificate const& cert, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-cert", cert.certFile, "-key", cert.keyFile, "-www"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Every certificate case against a server of our own authority: the verdict is the handshake
// outcome, and a refusal names the verification error.
TEST(SecureTcpNetworkTransport, CertificateVerdicts) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TestPki pki;
    hvtest::CertificateSpec named;
    hvtest::CertificateSpec withAddress;
    withAddress.ipAddresses = {"127.0.0.1"};
    hvtest::CertificateSpec expired;
    expired.notBeforeDays = -10;
    expired.notAfterDays = -1;
    hvtest::CertificateSpec stranger;
    stranger.byStranger = true;
    auto const namedCert = pki.Issue("named", named);
    auto const addressCert = pki.Issue("address", withAddress);
    auto const expiredCert = pki.Issue("expired", expired);
    auto const strangerCert = pki.Issue("stranger", stranger);
    // A server that refuses any server name but peer.test: a client that sends its address
    // literal as a name fails here.
    std::vector<std::string> const onlyPeerName = {"-servername", "peer.test", "-servername_fatal", "-cert2",
                                                   addressCert.certFile, "-key2", addressCert.keyFile};
    struct Case {
        std::string name;
        std::vector<std::string> server;
        std::string host;
        bool ignoreErrors;
        std::string refusal;  // empty: the exchange succeeds
    };
    std::vector<Case> const cases = {
        {"trusted name", ServeWith(namedCert), "peer.test", false, ""},
        {"other name", ServeWith(namedCert), "other.test", false, "Verify Error: hostname mismatch"},
        {"address literal", ServeWith(addressCert, onlyPeerName), "127.0.0.1", false, ""},
        {"address not in certificate", ServeWith(namedCert), "127.0.0.1", false, "Verify Error: IP address mismatch"},
        {"expired", ServeWith(expiredCert), "peer.test", false, "Verify Error: certificate has expired"},
        {"unknown authority", ServeWith(strangerCert), "peer.test", false,
         "Verify Error: unable to get local issuer certificate"},
        {"unknown authority, errors ignored", ServeWith(strangerCert), "other.test", true, ""},
        {"expired, errors ignored", ServeWith(expiredCert), "peer.test", true, ""},
        // No certificate at all, only anonymous suites: no server proof, so no handshake.
        {"anonymous", {"-nocert", "-cipher", "aNULL:@SECLEVEL=0", "-tls1_2", "-www"}, "peer.test", false,
         "SecureTcpNetworkTransport::SslHandshake(): SSL handshake failed: SSL handshake failed with SSL error. "},
        {"anonymous, errors ignored", {"-nocert", "-cipher", "aNULL:@SECLEVEL=0", "-tls1_2", "-www"}, "peer.test",
         true, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        hvtest::TlsPeer server(c.server);
        TlsClient client(pki.caFile(), c.host, server.port(), c.ignoreErrors);
        if (c.refusal.empty()) {
            std::string const answer = client.Exchange();
            EXPECT_EQ(answer.rfind("HTTP/1.0 200 ok", 0), 0u) << answer.substr(0, 100);
            EXPECT_NE(answer.find("</HTML>"), std::string::npos) << "read to the server's close";
        } else {
            std::string const text =
                ksvtest::ErrorOf<Transport::XSslHandshakeError>([&] { client.transport.SslHandshake(client.socket, Ms(10000)); });
            EXPECT_EQ(text.rfind("SSL Handshake Error: ", 0), 0u) << text;
            EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        }
    }
}

TEST(SecureTcpNetworkTransport, ReceiveStopsAtTheLimitOrAfterTheBufferedRecords) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TestPki pki;
    auto const cert = pki.Issue("named", {});
    {
        hvtest::TlsPeer server(ServeWith(cert));
        TlsClient client(pki.caFile(), "peer.test", server.port(), false);
        EXPECT_EQ(client.Exchange(20).size(), 20u);
    }
    {
        hvtest::TlsPeer server(ServeWith(cert));
        TlsClient whole(pki.caFile(), "peer.test", server.port(), false, true);
        std::size_t const full = whole.Exchange().size();
        hvtest::TlsPeer again(ServeWith(cert));
        TlsClient first(pki.caFile(), "peer.test", again.port(), false, false);
        std::string const part = first.Exchange();
        EXPECT_GT(part.size(), 0u);
        EXPECT_LE(part.size(), full);
    }
}

// An error some earlier, unrelated call left behind must not be reported as the handshake's.
TEST(SecureTcpNetworkTransport, ReportsItsOwnErrorNotAStaleOne) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TestPki pki;
    hvtest::CertificateSpec stranger;
    stranger.byStranger = true;
    hvtest::TlsPeer server(ServeWith(pki.Issue("stranger", stranger)));
    TlsClient client(pki.caFile(), "peer.test", server.port(), false);
    ERR_raise_data(ERR_LIB_USER, 77, "stale error from elsewhere");
    std::string const text =
        ksvtest::ErrorOf<Transport::XSslHandshakeError>([&] { client.transport.SslHandshake(client.socket, Ms(10000)); });
    EXPECT_EQ(text.find("stale"), std::string::npos) << text;
    EXPECT_NE(text.find("certificate verify failed"), std::string::npos) << text;
}

TEST(SecureTcpNetworkTransport, SilentServerRunsTheHandshakeOutOfTime) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer silent(hvtest::StaySilent);
    struct Case {
        long budget;
        std::string text;
    };
    std::vector<Case> const cases = {
        {300, "A timeout occurred. Reason: SSL Handshake timed out after 300 ms. SSL Handshake timed out."},
        {0, "A timeout occurred. Reason: SSL Handshake timed out after 0 ms. SSL Handshake did not complete in time."},
    };
    for (auto const& c : cases) {
        TlsClient client("", "peer.test", silent.port(), false);
        EXPECT_EQ(ksvtest::ErrorOf<Transport::XSslHandshakeTimeout>(
                      [&] { client.transport.SslHandshake(client.socket, Ms(c.budget)); }),
                  c.text);
    }
}

// A logger that holds the receive back at its first read for a given time, as a slow or busy
// machine may: the reads before the receive's first wait then take most of its time.
class HoldingLogger : public KsvLibrary::KsvLogger::ILogger {
public:
    using LogLevelEnum = KsvLibrary::KsvLogger::LogLevelEnum;

    explicit HoldingLogger(std::shared_ptr<ILogger> inner) : inner_(std::move(inner)) {}
    void HoldFirstReadFor(Clock::duration hold) { hold_ = hold; }

    void WriteLog(LogLevelEnum level, std::string_view message) override {
        if (!held_ && message.starts_with("SSL_read on socket: ")) {
            held_ = true;
            std::this_thread::sleep_for(hold_);
        }
        inner_->WriteLog(level, message);
    }
    void WriteSanitizedLog(LogLevelEnum level, std::string_view message) override {
        inner_->WriteSanitizedLog(level, message);
    }
    void SetSanitizationHints(std::unordered_set<std::string> const& hints) override {
        inner_->SetSanitizationHints(hints);
    }
    void SetLogLevelCutoff(LogLevelEnum cutoff) override { inner_->SetLogLevelCutoff(cutoff); }
    LogLevelEnum GetLogLevelCutoff() const override { return inner_->GetLogLevelCutoff(); }
    void SetLoggerId(std::string_view id) override { inner_->SetLoggerId(id); }
    std::string const& GetLoggerId() const override { return inner_->GetLoggerId(); }

private:
    std::shared_ptr<ILogger> inner_;
    Clock::duration hold_{};
    bool held_ = false;
};

// A receive (waiting for the peer's close) from a peer that sends and then stalls without
// closing ends at its deadline, also when its first wait comes late, after reads that took
// most of its time: that wait gets no more than what is left, not the whole time-out again. A
// peer that stalls at once is waited for the whole time-out, as ever.
TEST(SecureTcpNetworkTransport, ReceiveEndsAtItsDeadlineHoweverLateItsFirstWait) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TestPki pki;
    auto const cert = pki.Issue("named", {});
    constexpr long Budget = 4000;
    // How long the first read is held back: far less than the budget, so that the receive
    // still waits after it.
    constexpr long Hold = 2000;
    struct Case {
        char const* name;
        std::string sent;
        std::string timeout;
        long held;  // how long the receive is held before its first wait
    };
    std::vector<Case> const cases = {
        {"sends, then stalls", std::string(100, 'd'),
         "A timeout occurred. Reason: Receive operation timed out after 4000 ms. 100 bytes received out of 1000000",
         Hold},
        {"stalls at once", "",
         "A timeout occurred. Reason: Receive operation timed out after 4000 ms. 0 bytes received out of 1000000", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const written = std::make_shared<std::atomic<long>>(-1);
        hvtest::TcpPeer peer(hvtest::TlsSendThenStall(cert.certFile, cert.keyFile, c.sent, written));
        CapturedLog log;
        auto const holding = std::make_shared<HoldingLogger>(log.logger);
        TlsClient client(pki.caFile(), "peer.test", peer.port(), false, true, holding);
        client.transport.SslHandshake(client.socket, Ms(10000));
        // All the peer sent is in the socket before the receive starts, so that its reads take
        // it without waiting.
        int const descriptor = client.socket.GetSocketDescriptor();
        ASSERT_TRUE(hvtest::wait_until([&] {
            int queued = 0;
            return written->load() >= 0 && ::ioctl(descriptor, FIONREAD, &queued) == 0 && queued >= written->load();
        }));
        holding->HoldFirstReadFor(std::chrono::milliseconds(Hold));
        Clock::time_point const start = Clock::now();
        Clock::time_point first;
        Transport::ReceivedData data;
        std::vector<int> waits;
        pollTimeouts = &waits;
        EXPECT_EQ(ksvtest::ErrorOf<XReceiveTimeout>(
                      [&] { client.transport.Receive(client.socket, 1000000, Ms(Budget), first, data); }),
                  c.timeout);
        pollTimeouts = nullptr;
        auto const took = Clock::now() - start;
        EXPECT_EQ(data.size(), c.sent.size());
        EXPECT_GE(took, std::chrono::milliseconds(Budget));
        // The receive's first wait came after the hold and was given no more than it left.
        ASSERT_FALSE(waits.empty()) << log.Text();
        EXPECT_LE(waits.front(), Budget - c.held) << log.Text();
    }
}

TEST(SecureTcpNetworkTransport, TrustStoreChoices) {
    CapturedLog log;
    hvtest::TestPki pki;
    EXPECT_NO_THROW(SecureTcpNetworkTransport("", "", "peer.test", false, false, log.logger));
    EXPECT_NO_THROW(SecureTcpNetworkTransport("", pki.dir(), "peer.test", false, false, log.logger));
    // A file that was asked for and cannot be loaded still fails.
    std::string const text = ksvtest::ErrorOf<Transport::XOpensslError>(
        [&] { SecureTcpNetworkTransport(pki.dir() + "/missing.pem", "", "peer.test", false, false, log.logger); });
    EXPECT_EQ(text.rfind("Failed to load verify locations. OpenSSL error: ", 0), 0u) << text;
}

TEST(SecureTcpNetworkTransport, SessionlessAndArgumentErrors) {
    CapturedLog log;
    EXPECT_EQ(ksvtest::ErrorOf<KsvLibrary::XBrokenInvariantsError>(
                  [] { SecureTcpNetworkTransport("", "", "peer.test", false, false, nullptr); }),
              "SecureTcpNetworkTransport: Logger instance cannot be null.");
    EXPECT_EQ(ksvtest::ErrorOf<KsvLibrary::XBrokenInvariantsError>(
                  [&] { SecureTcpNetworkTransport("", "", "", false, false, log.logger); }),
              "SecureTcpNetworkTransport: Host name cannot be empty.");
    SecureTcpNetworkTransport transport("", "", "peer.test", false, false, log.logger);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    SocketHandle socket(pair[0]);
    Clock::time_point first;
    unsigned long sent = 0;
    Transport::ReceivedData data;
    EXPECT_EQ(ksvtest::ErrorOf<XSendError>([&] { transport.Send(socket, {'a'}, Ms(100), first, sent); }),
              "Send operation failed. Invalid operation in SSL send: Invalid operation: SecureTcpNetworkTransport::Send(): SSL session "
              "is not initialized.");
    EXPECT_EQ(ksvtest::ErrorOf<XReceiveError>([&] { transport.Receive(socket, 10, Ms(100), first, data); }),
              "Receive operation failed. Invalid operation in SSL receive: Invalid operation: SecureTcpNetworkTransport::Receive(): SSL "
              "session is not initialized.");
    ::close(pair[1]);
}

TEST(SigpipeGuard, AWriteToAClosedPeerFailsInsteadOfEndingTheProcess) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    ssize_t written = 0;
    int error = 0;
    {
        Transport::SigpipeGuard guard;
        written = ::write(pair[0], "x", 1);
        error = errno;
    }
    ::close(pair[0]);
    EXPECT_EQ(written, -1);
    EXPECT_EQ(error, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the signal was taken off the pending set";
}

}  // namespace
