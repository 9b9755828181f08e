// The portwright program as a process, inside a network namespace of the test's own with
// peers on its loopback: documents, error keys, input errors, help and signals.

#include "PortwrightProbe.hpp"
#include "TransportTestSupport.hpp"
#include "blackbox/Sandbox.hpp"
#include "lab/transport/FloodPeers.hpp"
#include "lab/transport/LoopbackPeers.hpp"
#include "lab/transport/TestPki.hpp"
#include "lab/transport/TlsPeer.hpp"

#include "ksvlibrary/Crypto/Base64Codec.hpp"

#include <nlohmann/json.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sstream>
#include <thread>

namespace {

using namespace portwright_test;
using hvtest::RunResult;
using nlohmann::json;

// Answers the name slow.test with 127.0.0.1 after a pause, and every other name as unknown.
std::optional<std::string> SlowResolver(std::string const& query) {
    if (query.size() < 17) {
        return std::nullopt;
    }
    std::size_t position = 12;
    std::string name;
    while (position < query.size() && query[position] != 0) {
        std::size_t const length = static_cast<unsigned char>(query[position]);
        name += query.substr(position + 1, length) + ".";
        position += length + 1;
    }
    std::size_t const questionEnd = position + 5;
    if (questionEnd > query.size()) {
        return std::nullopt;
    }
    int const type = static_cast<unsigned char>(query[position + 1]) << 8 | static_cast<unsigned char>(query[position + 2]);
    std::string answer = query.substr(0, questionEnd);
    answer[2] = '\x81';
    answer[3] = '\x80';
    for (std::size_t i = 6; i < 12; ++i) {
        answer[i] = 0;
    }
    if (name != "slow.test.") {
        answer[3] = '\x83';  // no such name
    } else if (type == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the slowness under test
        answer[7] = 1;
        answer += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
    }
    return answer;
}

TEST(Portwright, HelpGoesToTheLog) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    RunResult const r = Probe(net).Run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" [INF][ID=] \nCommand Name: Portwright\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Flags: -w, --wait-for-eof\n"), std::string::npos) << r.err;
}

TEST(Portwright, RefusedCommandLines) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    Probe probe(net);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string log;
    };
    std::vector<Case> const cases = {
        {{"-u", "ftp://127.0.0.1:21"}, 0,
         "[ERR][ID=] TransportTestSession: Invalid test input: TransportTestSessionPolicyFactory::"
         "CreateOrReturnHelpMessage failed: Unsupported scheme provided in TransportTestSessionPolicy:ftp\n"},
        {{"-u", "hv-transport-tcp://127.0.0.1:9", "-t", "3000000"}, 0,
         "[ERR][ID=TRANSPORT:] TransportTestSession: Broken invariants: Expected durationMilliseconds value is "
         "between [0,2147483647]. Provided: 3000000000\n"},
        {{"-u", "hv-transport-tcps://peer.test:443", "-c", "/nonexistent/ca.pem"}, 0,
         "TransportTestSession: Broken invariants: TransportMonitorClientFactory: Failed to create "
         "SecureTcpNetworkTransport: Failed to load verify locations."},
        {{"-t", "5"}, 0, "[ERR][ID=] TransportTestSession: Invalid test input: "},
        {{"-u", "hv-transport-tcp://127.0.0.1:9", "-r", "a*b="}, 1, "[Transport KSV] Unhandled exception: "},
    };
    for (auto const& c : cases) {
        RunResult const r = probe.Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_NE(r.err.find(c.log), std::string::npos) << r.err;
    }
}

TEST(Portwright, StandardInputDocuments) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer echo(hvtest::EchoOnce);
    Probe probe(net);
    std::string const url = "hv-transport-tcp://127.0.0.1:" + std::to_string(echo.port());
    auto run = [&](std::optional<std::string> text, bool keepOpen = false) {
        hvtest::RunOptions options;
        options.argv = {Program};
        options.stdin_text = std::move(text);
        options.keep_stdin_open = keepOpen;
        options.timeout = std::chrono::seconds(40);
        return probe.box.run(options);
    };
    RunResult const ok = run(R"({"Capabilities":{"test.common.url":")" + url +
                             R"(","common.test.send-data-bytes":"aGVsbG8=","common.test.test-id":"j1"},)"
                             R"("Settings":{"DataDirectory":"/tmp","WaitForEof":true}})"
                             "\n");
    ASSERT_EQ(ok.status, 0) << ok.err;
    Document const document(ok.out);
    EXPECT_EQ(document.metricData.at("common.test.test-id"), "j1");
    EXPECT_EQ(document.metricData.at("hv-transport.results.response-data.encoded-data"), "aGVsbG8=");
    EXPECT_EQ(document.ErrorCode(), "(none)");

    struct Case {
        char const* name;
        std::optional<std::string> text;
        bool keepOpen;
    };
    std::vector<Case> const refused = {
        {"no data directory", R"({"Capabilities":{"test.common.url":")" + url + "\"}}\n", false},
        {"malformed", std::string(R"({"Capabilities":{"test.common.url":)") + "\n", false},
        {"nothing within five seconds", std::string(), true},
    };
    for (auto const& c : refused) {
        RunResult const r = run(c.text, c.keepOpen);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find("[ERR][ID=] TransportTestSession: Invalid test input: "), std::string::npos)
            << c.name << ": " << r.err;
    }
}

// Every measurement failure that loopback peers can cause, each with its key in the document.
TEST(Portwright, ErrorKeys) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TestPki pki;
    hvtest::CertificateSpec strangerSpec;
    strangerSpec.byStranger = true;
    auto const strangerCert = pki.Issue("stranger", strangerSpec);
    hvtest::TlsPeer stranger({"-cert", strangerCert.certFile, "-key", strangerCert.keyFile, "-www"});
    hvtest::UdpPeer resolver(SlowResolver, 53);
    hvtest::TcpPeer silent(hvtest::StaySilent);
    // Answers a whole request with more than the limit allows.
    hvtest::TcpPeer talkative([](int connection, int stop) {
        hvtest::ReadUntilEof(connection, stop);
        hvtest::WriteAll(connection, std::string(100, 't'));
    });
    hvtest::FullListener full;
    hvtest::UdpPeer udpEcho([](std::string const& request) { return request; });
    std::string const refusedPort = std::to_string(hvtest::UnusedPort());
    std::string const request = Base64("request");
    auto port = [](std::uint16_t number) { return std::to_string(number); };

    struct Case {
        std::string key;
        std::vector<std::string> args;
        bool hasDetails;
    };
    std::vector<Case> const cases = {
        {"dns-resolution-failure", {"-u", "hv-transport-tcp://nowhere.test:80", "-r", request}, true},
        {"other.too-much-time", {"-u", "hv-transport-tcp://slow.test:80", "-t", "1", "-r", request}, false},
        {"connect-timeout", {"-u", "hv-transport-tcp://127.0.0.1:" + port(full.port()), "-t", "1", "-r", request}, true},
        {"unknown-connect-failure", {"-u", "hv-transport-tcp://127.0.0.1:" + refusedPort, "-r", request}, true},
        {"secure-authentication-failure",
         {"-u", "hv-transport-tcps://peer.test:" + port(stranger.port()), "-c", pki.caFile(), "-r", request}, true},
        {"other.tls-handshake-timeout",
         {"-u", "hv-transport-tcps://peer.test:" + port(silent.port()), "-t", "1", "-r", request}, true},
        // A datagram larger than UDP can carry.
        {"send-failure",
         {"-u", "hv-transport-udp://127.0.0.1:" + port(udpEcho.port()), "-r", Base64(std::string(70000, 'u'))}, true},
        {"recv-failure", {"-u", "hv-transport-udp://127.0.0.1:" + refusedPort, "-r", request}, true},
        {"recv-timeout", {"-u", "hv-transport-tcp://127.0.0.1:" + port(silent.port()), "-t", "1", "-r", request}, true},
        {"max-download-limit-exceeded",
         {"-u", "hv-transport-tcp://127.0.0.1:" + port(talkative.port()), "-b", "10", "-r", request}, true},
    };
    Probe probe(net);
    for (auto const& c : cases) {
        RunResult const r = probe.Run(c.args);
        ASSERT_EQ(r.status, 0) << c.key << ": " << r.err;
        Document const document(r.out);
        EXPECT_EQ(document.ErrorCode(), "common.results.error." + c.key) << r.err;
        EXPECT_EQ(document.otherData.contains("common.results.error-details"), c.hasDetails) << c.key;
        EXPECT_TRUE(document.metricData.contains("common.results.metrics.duration.ms")) << c.key;
    }
}

// Successful exchanges: the phases measured for the transport, their total, and the data.
TEST(Portwright, SuccessDocuments) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TestPki pki;
    auto const cert = pki.Issue("named", {});
    hvtest::TlsPeer tls({"-cert", cert.certFile, "-key", cert.keyFile, "-www"});
    hvtest::TcpPeer echo(hvtest::EchoOnce);
    hvtest::UdpPeer udpEcho([](std::string const& request) { return "re:" + request; });
    std::string const hello = Base64("hello");
    struct Case {
        char const* name;
        std::vector<std::string> args;
        std::vector<std::string> phases;
        std::string answerStart;
    };
    std::vector<Case> const cases = {
        {"tcp", {"-u", "hv-transport-tcp://peer.test:" + std::to_string(echo.port()), "-r", hello, "-i", "t1"},
         {"dns", "connect", "send", "wait", "receive"}, "hello"},
        {"udp", {"-u", "hv-transport-udp://127.0.0.1:" + std::to_string(udpEcho.port()), "-r", hello},
         {"dns", "send", "wait", "receive"}, "re:hello"},
        {"tls",
         {"-u", "hv-transport-tcps://peer.test:" + std::to_string(tls.port()), "-c", pki.caFile(), "-w", "-r",
          Base64("GET / HTTP/1.0\r\n\r\n")},
         {"dns", "connect", "ssl", "send", "wait", "receive"}, "HTTP/1.0 200 ok"},
    };
    Probe probe(net);
    for (auto const& c : cases) {
        RunResult const r = probe.Run(c.args);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        Document const document(r.out);
        EXPECT_EQ(document.ErrorCode(), "(none)") << r.out;
        long total = 0;
        for (auto const& phase : c.phases) {
            json const& value = document.metricData.at("common.results.metrics." + phase + ".ms");
            ASSERT_TRUE(value.is_number_integer()) << phase;
            EXPECT_GE(value.get<long>(), 0) << phase;
            total += std::string(c.name) == "udp" && (phase == "send" || phase == "receive") ? 0 : value.get<long>();
        }
        EXPECT_EQ(document.metricData.at("common.results.metrics.duration.ms").get<long>(), total) << c.name;
        if (std::string(c.name) == "udp") {
            EXPECT_EQ(document.metricData.at("common.results.metrics.send.ms"), 0);
            EXPECT_FALSE(document.metricData.contains("common.results.metrics.connect.ms"));
        }
        EXPECT_FALSE(std::string(c.name) != "tls" && document.metricData.contains("common.results.metrics.ssl.ms"));
        std::string received;
        KsvLibrary::Crypto::Base64Codec::Decode(
            document.metricData.at("hv-transport.results.response-data.encoded-data").get<std::string>(), received);
        EXPECT_EQ(received.rfind(c.answerStart, 0), 0u) << c.name;
        EXPECT_EQ(document.metricData.at("hv-transport.results.receive-size.number").get<std::size_t>(), received.size());
        EXPECT_EQ(document.metricData.at("common.results.host.address"), "127.0.0.1");
        // Members are written in ascending order of their keys.
        std::size_t last = 0;
        for (auto const& [key, value] : document.metricData.items()) {
            std::size_t const at = r.out.find("\"" + key + "\"");
            EXPECT_GT(at, last) << key;
            last = at;
        }
    }
}

// A run of the probe whose first call of a TLS function (`call`: SSL_read, SSL_do_handshake)
// is held back for `holdMs` (LD_PRELOAD, see HoldFirstTlsCall.cpp), so that the operation's
// first wait comes late; nothing is held for 0. Standard error then tells the time-out that
// the wait after the held call was given (NextWait).
RunResult RunHoldingFirstTlsCall(Probe const& probe, char const* call, long holdMs, std::vector<std::string> args) {
    hvtest::RunOptions options;
    // The sanitizer's runtime need not come first among the libraries loaded at start.
    options.argv = {"/bin/sh", "-c",
                    "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" LD_PRELOAD=\"$0\" "
                    "HV_HOLD_TLS_CALL=" + std::string(call) + " HV_HOLD_MS=" + std::to_string(holdMs) + " exec \"$@\"",
                    HV_HOLD_FIRST_TLS_CALL, Program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.timeout = std::chrono::seconds(40);
    return probe.box.run(options);
}

// The figure of milliseconds in a time-out's details, which must begin with `prefix`.
long TimeoutFigure(std::string const& details, std::string const& prefix) {
    EXPECT_EQ(details.rfind(prefix, 0), 0u) << details;
    return details.rfind(prefix, 0) == 0 ? std::stol(details.substr(prefix.size())) : -1;
}

// The time-out that the probe's first wait after its held TLS call `call` was given, as the
// hold library reports it on standard error; -1, and a failure, when it reports none (the hold
// did not apply, and the run shows nothing).
long NextWait(RunResult const& r, char const* call, long holdMs) {
    std::string const mark =
        "hold-first-tls-call: held " + std::string(call) + " " + std::to_string(holdMs) + " ms, next wait ";
    auto const at = r.err.find(mark);
    EXPECT_NE(at, std::string::npos) << r.err;
    return at == std::string::npos ? -1 : std::stol(r.err.substr(at + mark.size()));
}

// -t 4 for the runs below, in milliseconds.
constexpr long HeldRunTimeout = 4000;
// The first TLS call held back this long: a first wait given the whole time-out again would be
// given this much more than is left, and end the run this much past -t.
constexpr long HeldCallMs = 2000;

// A TLS peer that sends and then stalls without closing, the receive reading until the
// peer's close: the receive ends at the test's time-out, also when the probe's first read is
// held back so that its first wait comes late: that wait is given no more than what the hold
// left of the receive's time-out, which the details name and which the document's wait and
// receive phases took. A peer that stalls at once ends the same way. (How far past its end a
// busy machine measures a phase has no bound, so the end is asserted by what the wait was
// given, not by how long it took.)
TEST(Portwright, TlsReceiveFromAStalledPeerEndsAtTheTimeout) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TestPki pki;
    auto const cert = pki.Issue("named", {});
    struct Case {
        char const* name;
        std::string sent;
        long hold;
    };
    std::vector<Case> const cases = {
        {"sends, then stalls; the first read late", std::string(100, 'a'), HeldCallMs},
        {"stalls at once", "", 0},
    };
    Probe probe(net);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        hvtest::TcpPeer peer(hvtest::TlsSendThenStall(cert.certFile, cert.keyFile, c.sent,
                                                      std::make_shared<std::atomic<long>>(-1)));
        RunResult const r = RunHoldingFirstTlsCall(
            probe, "SSL_read", c.hold,
            {"-u", "hv-transport-tcps://peer.test:" + std::to_string(peer.port()), "-c", pki.caFile(), "-r",
             Base64("hi"), "-w", "-t", std::to_string(HeldRunTimeout / 1000)});
        ASSERT_EQ(r.status, 0) << r.err;
        Document const document(r.out);
        EXPECT_EQ(document.ErrorCode(), "common.results.error.recv-timeout") << r.out;
        auto ms = [&](std::string const& phase) {
            return document.metricData.value("common.results.metrics." + phase + ".ms", -1L);
        };
        std::string const details = document.otherData.value("common.results.error-details", std::string());
        std::string const prefix = "A timeout occurred. Reason: Receive operation timed out after ";
        long const receiveTimeout = TimeoutFigure(details, prefix);
        EXPECT_EQ(details, prefix + std::to_string(receiveTimeout) + " ms. " + std::to_string(c.sent.size()) +
                               " bytes received out of 5000000");
        EXPECT_EQ(document.metricData.value("hv-transport.results.receive-size.number", 0L),
                  static_cast<long>(c.sent.size()));
        // The receive's time-out is what the connect phase left of -t, and the receive took it.
        EXPECT_GT(receiveTimeout, 0);
        EXPECT_LE(receiveTimeout, HeldRunTimeout - ms("dns") - ms("connect") - ms("ssl")) << r.out;
        EXPECT_LE(NextWait(r, "SSL_read", c.hold), receiveTimeout - c.hold) << r.out;
        long const exchange = ms("wait") + ms("receive");
        EXPECT_GE(exchange, receiveTimeout - 1) << r.out;  // two truncated phases
        // The first bytes came no sooner than the held read.
        EXPECT_GE(ms("wait"), c.hold) << r.out;
        if (c.sent.empty()) {
            EXPECT_EQ(ms("receive"), 0) << r.out;
        }
    }
}

// A TLS handshake with a server that never answers ends at the time-out it was given, also
// when the probe's first handshake step is held back so that its first wait comes late: that
// wait is given no more than what the hold left; the details name that time-out, and the
// document's handshake phase took it.
TEST(Portwright, TlsHandshakeEndsAtItsTimeoutHoweverLateItsFirstWait) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer silent(hvtest::StaySilent);
    Probe probe(net);
    for (long const hold : {HeldCallMs, 0L}) {
        SCOPED_TRACE(hold);
        RunResult const r = RunHoldingFirstTlsCall(
            probe, "SSL_do_handshake", hold,
            {"-u", "hv-transport-tcps://peer.test:" + std::to_string(silent.port()), "-r", Base64("hi"), "-t",
             std::to_string(HeldRunTimeout / 1000)});
        ASSERT_EQ(r.status, 0) << r.err;
        Document const document(r.out);
        EXPECT_EQ(document.ErrorCode(), "common.results.error.other.tls-handshake-timeout") << r.out;
        std::string const details = document.otherData.value("common.results.error-details", std::string());
        std::string const prefix = "A timeout occurred. Reason: SSL Handshake timed out after ";
        long const handshakeTimeout = TimeoutFigure(details, prefix);
        EXPECT_EQ(details, prefix + std::to_string(handshakeTimeout) + " ms. SSL Handshake timed out.");
        EXPECT_LE(NextWait(r, "SSL_do_handshake", hold), handshakeTimeout - hold) << r.out;
        long const ssl = document.metricData.value("common.results.metrics.ssl.ms", -1L);
        EXPECT_GE(ssl, std::max(handshakeTimeout - 1, hold)) << r.out;
    }
}

TEST(Portwright, SigtermWhileWaitingForTheAnswer) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer silent(hvtest::StaySilent);
    Probe probe(net);
    hvtest::RunOptions options;
    options.argv = {Program, "-u", "hv-transport-tcp://127.0.0.1:" + std::to_string(silent.port()), "-r",
                    Base64("anyone?"), "-t", "60"};
    options.timeout = std::chrono::seconds(40);
    // The probe says it is about to wait for the answer; the signal follows that line.
    options.signal_when = hvtest::SignalWhen::printed_to_stderr(SIGTERM, "Send Complete. Receiving");
    RunResult const r = probe.box.run(options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Send Complete. Receiving"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n[Transport KSV] Received signal: [15] - Terminated. Exiting...\n"), std::string::npos)
        << r.err;
}

TEST(Portwright, CredentialsInTheRequestAreMaskedInTheDebugLog) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer echo(hvtest::EchoOnce);
    Probe probe(net);
    std::string const url = "hv-transport-tcp://127.0.0.1:" + std::to_string(echo.port());
    RunResult const plain = probe.Run({"-u", url, "-d", "-r", Base64("GET / HTTP/1.0\r\n\r\n")});
    EXPECT_NE(plain.err.find("Request Data: Size=18, Data: [71, 69, 84,"), std::string::npos) << plain.err;
    RunResult const secret = probe.Run({"-u", url, "-d", "-r", Base64("GET / HTTP/1.0\r\nCookie: id=42\r\n\r\n")});
    EXPECT_EQ(secret.err.find("Data: [71"), std::string::npos) << secret.err;
    EXPECT_NE(secret.err.find("[DBG][ID=TRANSPORT:] >>MASKED<<\n"), std::string::npos) << secret.err;
    EXPECT_EQ(secret.status, 0);
}

// Everything a peer receives over its connections, and how many it has served.
struct Recording {
    std::mutex mutex;
    std::string received;
    std::atomic<int> served{0};
};

hvtest::ServeConnection Record(std::shared_ptr<Recording> const& recording) {
    return [recording](int connection, int stop) {
        std::string const text = hvtest::ReadUntilEof(connection, stop);
        {
            std::lock_guard<std::mutex> lock(recording->mutex);
            recording->received += text;
        }
        ++recording->served;
    };
}

// A standard descriptor closed at start is never handed to the test socket, so the document
// cannot reach the peer; a document that cannot be written is an error line and status 1,
// also on a full device or a pipe without reader, never a death by SIGPIPE.
TEST(Portwright, StandardDescriptorsNeverReachThePeer) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    auto recording = std::make_shared<Recording>();
    hvtest::TcpPeer peer(Record(recording));
    Probe probe(net);
    // Standard output on a FIFO whose only reader has gone.
    std::string const noReader = probe.box.write_no_reader_script();
    std::string const url = "hv-transport-tcp://127.0.0.1:" + std::to_string(peer.port());
    std::string const failure = "[ERR][ID=TRANSPORT:id] Failure while writing to output stream.\n";
    struct Case {
        char const* name;
        std::vector<std::string> shell;  // runs the probe's command line
        std::vector<std::string> args;
        std::string err;                 // a line standard error holds
        std::string peerGets;
    };
    std::vector<Case> const cases = {
        {"output closed", {"/bin/sh", "-c", "exec \"$@\" >&-", "sh"}, {"-u", url, "-i", "id"}, failure, ""},
        {"output closed, answer received", {"/bin/sh", "-c", "exec \"$@\" >&-", "sh"},
         {"-u", url, "-i", "id", "-r", Base64("request")}, failure, "request"},
        {"output without reader", {"/bin/sh", noReader}, {"-u", url, "-i", "id"}, failure, ""},
        {"output full", {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"},
         {"-u", url, "-i", "id", "-r", Base64("request")}, failure, "request"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Case const& c = cases[i];
        hvtest::RunOptions options;
        options.argv = c.shell;
        options.argv.push_back(Program);
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        options.timeout = std::chrono::seconds(40);
        RunResult const r = probe.box.run(options);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        ASSERT_TRUE(hvtest::wait_until([&] { return recording->served.load() == static_cast<int>(i + 1); })) << c.name;
        std::lock_guard<std::mutex> lock(recording->mutex);
        EXPECT_EQ(recording->received, c.peerGets) << c.name;
        recording->received.clear();
    }
}

// Standard error closed at start costs the log, never the measurement.
TEST(Portwright, ClosedStandardErrorStillGivesTheDocument) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer echo(hvtest::EchoOnce);
    Probe probe(net);
    hvtest::RunOptions options;
    options.argv = {"/bin/sh", "-c", "exec \"$@\" 2>&-", "sh", Program,
                    "-u", "hv-transport-tcp://127.0.0.1:" + std::to_string(echo.port()), "-r", Base64("hello")};
    options.timeout = std::chrono::seconds(40);
    RunResult const r = probe.box.run(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    Document const document(r.out);
    EXPECT_EQ(document.ErrorCode(), "(none)");
    EXPECT_EQ(document.metricData.at("hv-transport.results.response-data.encoded-data"), Base64("hello"));
}

// A resolver that never answers, and one that answers only after the test: the lookup is
// abandoned at the test's time-out, far sooner than the resolver's own 2 × 30 s.
TEST(Portwright, NameLookupEndsWithTheTestTimeout) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    std::mutex mutex;
    std::condition_variable ended;
    bool over = false;
    hvtest::UdpPeer resolver([&](std::string const& query) -> std::optional<std::string> {
        // silent.test gets no answer; late.test its answer once the test is over.
        if (query.find("\x04late\x04test") != std::string::npos) {
            std::unique_lock<std::mutex> lock(mutex);
            ended.wait_for(lock, std::chrono::seconds(60), [&] { return over; });
            return SlowResolver(query);
        }
        return std::nullopt;
    }, 53);
    Probe probe(net);
    probe.box.set_resolv_conf("nameserver 127.0.0.1\noptions timeout:30 attempts:2\n");
    for (std::string const host : {"silent.test", "late.test"}) {
        auto const start = std::chrono::steady_clock::now();
        RunResult const r = probe.Run({"-u", "hv-transport-tcp://" + host + ":80", "-t", "1", "-r", Base64("hi")});
        auto const elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(r.status, 0) << host << ": " << r.err;
        Document const document(r.out);
        EXPECT_EQ(document.ErrorCode(), "common.results.error.other.too-much-time") << host;
        long const lookup = document.metricData.value("common.results.metrics.dns.ms", -1L);
        EXPECT_GE(lookup, 1000) << host;
        EXPECT_LT(lookup, 20000) << host;
        EXPECT_FALSE(document.metricData.contains("common.results.host.address")) << host;
        EXPECT_LT(elapsed, std::chrono::seconds(30)) << host;
        EXPECT_NE(r.err.find("Name resolution timed out for host: " + host), std::string::npos) << r.err;
    }
    std::lock_guard<std::mutex> lock(mutex);
    over = true;
    ended.notify_all();
}

// Text from the command line cannot forge a log record: its line breaks are escaped.
TEST(Portwright, InputCannotForgeLogRecords) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    Probe probe(net);
    std::string const forged = "2026-01-01 00:00:00.000 [ERR][ID=] forged";
    std::string const url = "hv-transport-tcp://127.0.0.1:" + std::to_string(hvtest::UnusedPort());
    for (std::vector<std::string> const& args :
         {std::vector<std::string>{"-u", url, "-d", "-i", "x\n" + forged}, {"-u", url, "-t", "-1\n" + forged},
          {"-u", url + "\n" + forged}}) {
        RunResult const r = probe.Run(args);
        EXPECT_NE(r.err.find("\\n" + forged), std::string::npos) << r.err;
        EXPECT_EQ(("\n" + r.err).find("\n" + forged), std::string::npos) << r.err;
    }
}

// Numbers read the same way for every option; a send/receive time-out too large for a budget
// and an explicitly named CA file that is missing are refused before any network activity.
TEST(Portwright, TimeoutsAndTrustStoreFromTheCommandLine) {
    TRANSPORT_ENTER_LOOPBACK_NAMESPACE(net);
    hvtest::TcpPeer echo(hvtest::EchoOnce);
    Probe probe(net);
    std::string const url = "hv-transport-tcp://127.0.0.1:" + std::to_string(echo.port());
    struct Case {
        std::vector<std::string> args;
        bool document;
        std::string log;
    };
    std::vector<Case> const cases = {
        {{"-u", url, "-t", "30s", "-s", "30s", "-d"}, true, "Test Timeout: 30 seconds, Send/Receive Timeout: 30 seconds"},
        {{"-u", "hv-transport-udp://127.0.0.1:9", "-r", Base64("hi"), "-t", "5", "-s", "18446744073709552"}, false,
         "[ERR][ID=TRANSPORT:] TransportTestSession: Broken invariants: Expected durationMilliseconds value is "
         "between [0,2147483647]. Provided: 9223372036854775807\n"},
        {{"-u", "hv-transport-udp://127.0.0.1:9", "-r", Base64("hi"), "-t", "5", "-s", "9223372036854776"}, false,
         "Provided: 9223372036854775807\n"},
        {{"-u", "hv-transport-tcps://peer.test:443", "-c", "/etc/pki/tls/certs/ca-bundle.crt"}, false,
         "TransportTestSession: Broken invariants: TransportMonitorClientFactory: Failed to create "
         "SecureTcpNetworkTransport: Failed to load verify locations."},
    };
    for (auto const& c : cases) {
        RunResult const r = probe.Run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(!r.out.empty(), c.document) << r.err;
        EXPECT_NE(r.err.find(c.log), std::string::npos) << r.err;
    }
}


}  // namespace
