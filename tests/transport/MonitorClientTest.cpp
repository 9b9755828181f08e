/*
 * Exercises the transport monitor client and its factory against a fake resolver and a fake
 * transport that sleep and throw as a Script says, so that time budgets, phase durations and error
 * keys can be checked without a network. Client wires one ScriptedDns and one ScriptedTransport
 * into a TransportMonitorClient; both fakes append to a shared Spans list, and the transport also
 * appends each phase's budget, so a test can compare what the client measured with when the fake
 * calls really ran. Run connects and, while budget is left, exchanges two bytes with the rest.
 * Later tests check caller errors, an out-of-memory receive, an unanswered lookup, and the
 * factory's refusals of oversized time-outs and unloadable CA files.
 */
#include "ksvlibrary/ErrorText.hpp"
#include "TransportTestSupport.hpp"
#include "transport/TransportMonitorClient.hpp"
#include "transport/TransportMonitorClientFactory.hpp"
#include "transport/TransportTestSessionPolicy.hpp"
#include "transport/XSslHandshakeError.hpp"
#include "transport/XSslHandshakeTimeout.hpp"
#include "transport/XTransportClientError.hpp"

#include "ksvlibrary/Networking/XConnectError.hpp"
#include "ksvlibrary/Networking/XConnectTimeout.hpp"
#include "ksvlibrary/Networking/XNameResolutionError.hpp"
#include "ksvlibrary/Networking/XReceiveError.hpp"
#include "ksvlibrary/Networking/XReceiveTimeout.hpp"
#include "ksvlibrary/Networking/XSendError.hpp"
#include "ksvlibrary/Networking/XSendTimeout.hpp"
#include "ksvlibrary/Networking/UrlComponentsFactory.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <condition_variable>
#include <mutex>

#include <functional>
#include <sys/socket.h>
#include <thread>

namespace {

using namespace transporttest;
using namespace KsvLibrary::Networking;
using Transport::TransportTestResult;
using Transport::TransportTestType;
using Clock = std::chrono::steady_clock;

// What each fake phase does: how long it takes (to stand for a slow network) and what it
// throws, if anything.
struct Script {
    // lookupTakes is handed to ScriptedDns, the other three to the transport's phases; receive
    // never sleeps, since Receive passes zero to Phase.
    std::chrono::milliseconds lookupTakes{0}, connectTakes{0}, handshakeTakes{0}, sendTakes{0};
    // An empty function means the phase succeeds: Phase calls it only when it is set.
    std::function<void()> connectThrows, handshakeThrows, sendThrows, receiveThrows;
    // Copied into each Receive, cut to the caller's maxBytes; "answer" is 6 bytes, which the limit
    // tests rely on.
    std::string reply = "answer";
};

// When each fake phase began and ended, in the order of the calls: the client's own clock
// readings around a call must fall outside its span and inside the gap the next call leaves.
struct Span {
    // begin is read before the phase's sleep and end after it, but before any scripted throw, so a
    // failing phase still has a closed span.
    Clock::time_point begin, end;
};
using Spans = std::vector<Span>;

// A transport that follows its script and notes the budget each phase was given.
class ScriptedTransport : public Transport::INetworkTransport {
public:
    // budgets and spans are held by reference and must outlive the transport; Client keeps them as
    // members declared before the client.
    ScriptedTransport(Script const& script, std::vector<long>& budgets, Spans& spans)
        : script_(script), budgets_(budgets), spans_(spans) {}

    // Returns one end of a socket pair whose other end is closed, so the client holds a real
    // descriptor; Send and Receive never touch it.
    SocketHandle Connect(addrinfo const*, Ms timeout, std::string const&) const override {
        Phase(timeout, script_.connectTakes, script_.connectThrows);
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        ::close(pair[1]);
        return SocketHandle(pair[0]);
    }
    // Only notes the budget and span and runs the scripted delay or failure; no TLS happens.
    void SslHandshake(SocketHandle const&, Ms timeout) const override {
        Phase(timeout, script_.handshakeTakes, script_.handshakeThrows);
    }
    // first is stamped before the phase and sent stays 0 unless the phase returns, so a failing
    // send reports no bytes sent while a completed one reports the data's size (2 for Run's "hi").
    void Send(SocketHandle const&, std::vector<unsigned char> const& data, Ms timeout, Clock::time_point& first,
              unsigned long& sent) const override {
        first = Clock::now();
        sent = 0;
        Phase(timeout, script_.sendTakes, script_.sendThrows);
        sent = data.size();
    }
    // The reply is appended before Phase may throw, so a receive that fails or times out still
    // leaves its bytes in data; PartialAnswerAndLimits reads those 6 bytes after a time-out.
    void Receive(SocketHandle const&, unsigned long maxBytes, Ms timeout, Clock::time_point& first,
                 Transport::ReceivedData& data) const override {
        first = Clock::now();
        data.clear();
        data.Append(reinterpret_cast<unsigned char const*>(script_.reply.data()),
                    std::min<std::size_t>(maxBytes, script_.reply.size()));
        Phase(timeout, std::chrono::milliseconds(0), script_.receiveThrows);
    }

private:
    // The budget is recorded first, so budgets has one entry for every phase reached, including
    // the one that fails.
    void Phase(Ms const& timeout, std::chrono::milliseconds takes, std::function<void()> const& fails) const {
        budgets_.push_back(timeout.GetValue());
        Span& span = spans_.emplace_back(Span{Clock::now(), {}});
        // Stands for the network's slowness: the client reads the real monotonic clock.
        std::this_thread::sleep_for(takes);
        span.end = Clock::now();
        if (fails) {
            fails();
        }
    }

    Script script_;
    std::vector<long>& budgets_;
    Spans& spans_;
};

class ScriptedDns : public IDnsResolutionStrategy {
public:
    ScriptedDns(bool resolves, std::chrono::milliseconds takes, Spans& spans)
        : resolves_(resolves), takes_(takes), spans_(spans) {}
    AddressInfoList Resolve(std::string const& host, std::string const& service, AddressFamilyEnum family) override {
        return Resolve(host, service, family, SocketType::Stream);
    }
    // The port comes from the service text, e.g. "80" becomes 80; the span is recorded before any
    // throw.
    AddressInfoList Resolve(std::string const&, std::string const& service, AddressFamilyEnum, SocketType type) override {
        Span& span = spans_.emplace_back(Span{Clock::now(), {}});
        std::this_thread::sleep_for(takes_);
        span.end = Clock::now();
        if (!resolves_) {
            throw XNameResolutionError("no such name");
        }
        return Node("192.0.2.7", static_cast<std::uint16_t>(std::stoi(service)), type);
    }

private:
    bool resolves_;
    std::chrono::milliseconds takes_;
    Spans& spans_;
};

// Member order matters: log, budgets and spans are built before client, which is given references
// to them.
struct Client {
    CapturedLog log;
    std::vector<long> budgets;
    Spans spans;
    Transport::TransportMonitorClient client;

    explicit Client(Script const& script, bool resolves = true, TransportTestType type = TransportTestType::Tcp)
        : client(type, std::make_unique<ScriptedDns>(resolves, script.lookupTakes, spans),
                 std::make_unique<ScriptedTransport>(script, budgets, spans), std::make_shared<LinuxNetworkingWrapper>(),
                 log.logger) {}

    // Connect and exchange; the client error's text, or "" when the test did not fail.
    std::string Run(long budget = 5000, unsigned long limit = 100) {
        try {
            Ms const used = client.Connect("peer.test", 80, AddressFamilyEnum::IPv4, Ms(budget));
            // The exchange runs only with budget left, and gets just the remainder: with 2000
            // given and 500 used, it gets 1500.
            if (used.GetValue() < budget) {
                client.SendReceiveData({'h', 'i'}, limit, Ms(budget - used.GetValue()));
            }
        } catch (Transport::XTransportClientError const& error) {
            return error.what();
        }
        return "";
    }
};

// The phases share one budget: each gets only what the earlier ones left.
TEST(TransportMonitorClient, EachPhaseGetsWhatIsLeft) {
    Script script;
    script.lookupTakes = std::chrono::milliseconds(200);
    script.connectTakes = std::chrono::milliseconds(300);
    script.sendTakes = std::chrono::milliseconds(300);
    Client c(script);
    Clock::time_point const before = Clock::now();
    EXPECT_EQ(c.Run(2000), "");
    // Four budgets, not five: the name lookup is not a transport phase and records only a span.
    ASSERT_EQ(c.budgets.size(), 4u);  // connect, handshake, send, receive
    EXPECT_LE(c.budgets[0], 2000);
    // The connect slept 300 ms of the 2000, so the handshake may have at most 1700.
    EXPECT_LE(c.budgets[1], 2000 - 300) << "the handshake got the connect's budget again";
    EXPECT_LE(c.budgets[2], 2000 - 300) << "the exchange got more than the connect phase left";
    // The send slept 300 ms, so the receive must get at least that much less than the send did.
    EXPECT_LE(c.budgets[3], c.budgets[2] - 300) << "the receive got the send's budget again";
    TransportTestResult const& r = c.client.GetResults();
    EXPECT_EQ(r.hostAddress, "192.0.2.7");
    EXPECT_EQ(r.hostName, "peer.test");
    // Each phase runs from the end of the one before to the end of its own call: at least its
    // call, at most the gap between the calls around it. A phase timed from the wrong instant
    // takes in a neighbour's time, which these bounds leave no room for, however busy the machine.
    ASSERT_EQ(c.spans.size(), 5u);  // name lookup, connect, handshake, send, receive
    // Truncates to whole milliseconds, the unit the results are compared in.
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    struct Phase {
        char const* name;
        long measured;
        Clock::time_point previousEnd;
        std::size_t call;
    } const phases[] = {
        {"name lookup", r.nameLookupDuration.GetValue(), before, 0},
        {"connect", r.connectDuration.GetValue(), c.spans[0].end, 1},
        {"handshake", r.tlsHandshakeDuration.GetValue(), c.spans[1].end, 2},
        {"send", r.sendDuration.GetValue(), c.spans[2].end, 3},
    };
    // The receive is not in the table: no later call exists to bound it from above.
    for (Phase const& phase : phases) {
        Span const& call = c.spans[phase.call];
        EXPECT_GE(phase.measured, ms(call.end - call.begin)) << phase.name;
        // The upper bound runs from the previous call's end (for the lookup, the instant before
        // Run) to the next call's start, so time spent inside a neighbouring fake call cannot fit.
        EXPECT_LE(phase.measured, ms(c.spans[phase.call + 1].begin - phase.previousEnd)) << phase.name;
    }
    EXPECT_GE(r.nameLookupDuration.GetValue(), 200);
    EXPECT_GE(r.connectDuration.GetValue(), 300);
    EXPECT_GE(r.sendDuration.GetValue(), 300);
    // The whole reply arrives because Run's default limit of 100 exceeds its 6 bytes.
    EXPECT_EQ(r.receivedData, Transport::ReceivedData({'a', 'n', 's', 'w', 'e', 'r'}));
    EXPECT_EQ(r.sendSize, 2u);
}

// Every failure: its key, the phases measured up to it, and the client error's words.
TEST(TransportMonitorClient, FailuresBecomeKeys) {
    using T = Transport::TransportTestResult;
    // Names each duration that is set, in phase order, so a failure at connect gives
    // "dns,connect".
    auto measured = [](T const& r) {
        std::string phases;
        for (auto const& [name, d] : {std::pair{"dns", &r.nameLookupDuration}, {"connect", &r.connectDuration},
                                      {"tls", &r.tlsHandshakeDuration}, {"send", &r.sendDuration},
                                      {"wait", &r.waitDuration}, {"receive", &r.receiveDuration}}) {
            if (*d) {
                phases += std::string(phases.empty() ? "" : ",") + name;
            }
        }
        return phases;
    };
    struct Case {
        std::string key;
        Script script;
        bool resolves;
        std::string reason;
        std::string phases;
    };
    // Builds a default Script with one change applied, so each case states only what differs.
    auto script = [](auto change) {
        Script s;
        change(s);
        return s;
    };
    std::vector<Case> const cases = {
        {"dns-resolution-failure", {}, false, "DNS resolution failed: no such name", "dns"},
        {"connect-timeout", script([](Script& s) { s.connectThrows = [] { throw XConnectTimeout(std::chrono::milliseconds(5), "late"); }; }),
         true, "Client connection timed out for host: peer.test, error: ", "dns,connect"},
        {"unknown-connect-failure", script([](Script& s) { s.connectThrows = [] { throw XConnectError("192.0.2.7", "no"); }; }),
         true, "Client connection error for host: peer.test, error: Connection to 192.0.2.7 failed. Reason: no",
         "dns,connect"},
        {"secure-authentication-failure",
         script([](Script& s) { s.handshakeThrows = [] { throw Transport::XSslHandshakeError("bad"); }; }), true,
         "SSL handshake failed: SSL Handshake Error: bad", "dns,connect,tls"},
        {"send-failure", script([](Script& s) { s.sendThrows = [] { throw XSendError("broken"); }; }), true,
         "Failed to send data: Send operation failed. broken", "dns,connect,tls,send"},
        {"send-timeout", script([](Script& s) { s.sendThrows = [] { throw XSendTimeout(std::chrono::milliseconds(5), "slow"); }; }),
         true, "Send operation timed out: ", "dns,connect,tls,send"},
        {"recv-failure", script([](Script& s) { s.receiveThrows = [] { throw XReceiveError("reset"); }; }), true,
         "Failed to receive data: Receive operation failed. reset", "dns,connect,tls,send,wait,receive"},
        {"recv-timeout", script([](Script& s) { s.receiveThrows = [] { throw XReceiveTimeout(std::chrono::milliseconds(5), "quiet"); }; }),
         true, "Receive operation timed out: ", "dns,connect,tls,send,wait,receive"},
    };
    for (auto const& c : cases) {
        Client client(c.script, c.resolves);
        std::string const text = client.Run();
        // rfind at position 0 checks a prefix only, since the time-out cases add text after the
        // reason.
        EXPECT_EQ(text.rfind("TransportClientError. Reason: " + c.reason, 0), 0u) << c.key << ": " << text;
        T const& r = client.client.GetResults();
        EXPECT_EQ(r.errorCode, "common.results.error." + c.key);
        EXPECT_FALSE(r.errorDetails.empty()) << c.key;
        EXPECT_EQ(measured(r), c.phases) << c.key;
        // Only the receive cases got past a completed send, which sets the size to Run's 2 bytes.
        EXPECT_EQ(r.sendSize, c.key == "recv-failure" || c.key == "recv-timeout" ? 2u : 0u) << c.key;
    }
}

TEST(TransportMonitorClient, PartialAnswerAndLimits) {
    Script timesOut;
    // Receive copies the reply before this throw, so the time-out leaves what arrived.
    timesOut.receiveThrows = [] { throw XReceiveTimeout(std::chrono::milliseconds(5), "quiet"); };
    Client partial(timesOut);
    partial.Run();
    EXPECT_EQ(partial.client.GetResults().receivedData, Transport::ReceivedData({'a', 'n', 's', 'w', 'e', 'r'}));
    EXPECT_EQ(partial.client.GetResults().receiveSize, 6u);

    // With an empty reply nothing arrives, so the wait is taken to run to the end and the receive
    // duration is 0.
    timesOut.reply = "";
    Client nothing(timesOut);
    nothing.Run();
    EXPECT_EQ(nothing.client.GetResults().receiveDuration.GetValue(), 0) << "nothing came: the wait ran to the end";
    EXPECT_NE(nothing.log.Text().find("There's no data, assume that the wait time is the same as the end data receive time."),
              std::string::npos);

    struct Case {
        unsigned long limit;
        std::string text;
    };
    // Reaching the limit exactly counts: limit 6 against the 6-byte reply fails, and limit 0 fails
    // with 0 bytes copied, while limit 7 below passes.
    for (auto const& c : std::vector<Case>{{6, "Received data size (6 bytes) reached the download limit (6 bytes)."},
                                           {0, "Received data size (0 bytes) reached the download limit (0 bytes)."}}) {
        Client limited(Script{});
        EXPECT_EQ(limited.Run(5000, c.limit), "TransportClientError. Reason: " + c.text);
        EXPECT_EQ(limited.client.GetResults().errorCode, "common.results.error.max-download-limit-exceeded");
        EXPECT_EQ(limited.client.GetResults().errorDetails, c.text);
    }
    Client roomy(Script{});
    EXPECT_EQ(roomy.Run(5000, 7), "");
}

TEST(TransportMonitorClient, HandshakeTimeoutIsRecordedAndEndsTheTest) {
    Script script;
    script.handshakeThrows = [] { throw Transport::XSslHandshakeTimeout(std::chrono::milliseconds(5), "late"); };
    // The handshake runs out the budget; the lookup before it must fit in the budget even on a
    // busy machine (with 50 ms it once did not, under the address sanitizer at a load of 28).
    long const budget = 2000;
    // The handshake sleeps the whole budget before throwing, so Connect must report all of it
    // spent.
    script.handshakeTakes = std::chrono::milliseconds(budget);
    Client c(script, true, TransportTestType::SecureTcp);
    Ms const used = c.client.Connect("peer.test", 443, AddressFamilyEnum::IPv4, Ms(budget));
    EXPECT_GE(used.GetValue(), budget) << "the session must see the budget as spent";
    EXPECT_EQ(c.client.GetResults().errorCode, "common.results.error.other.tls-handshake-timeout");
}

// Neither call reaches the fake transport: one has no connection yet, the other names port 0, and
// no results or budgets are left behind.
TEST(TransportMonitorClient, CallerErrorsRecordNothing) {
    Client c(Script{});
    EXPECT_EQ(ksvtest::ErrorOf<KsvLibrary::XInvalidOperationError>([&] { c.client.SendReceiveData({'x'}, 10, Ms(100)); }),
              "Invalid operation: TransportMonitorClient: Connection socket is not valid. Cal Connect() first.");
    EXPECT_EQ(ksvtest::ErrorOf<KsvLibrary::XInvalidOperationError>(
                  [&] { c.client.Connect("peer.test", 0, AddressFamilyEnum::IPv4, Ms(100)); }),
              "Invalid operation: Port cannot be zero.");
    EXPECT_TRUE(c.client.GetResults().hostName.empty());
    EXPECT_TRUE(c.budgets.empty());
}

// Without a download limit a peer can send until memory runs out: the exchange ends as a
// receive failure whose details say so, and what arrived is dropped so the document can
// still be made; its size and the time it took are kept.
TEST(TransportMonitorClient, RunningOutOfMemoryWhileReceivingIsAReceiveFailure) {
    Script script;
    // Thrown after Receive has copied the 6-byte reply, so the failure knows how many bytes had
    // arrived.
    script.receiveThrows = [] { throw std::bad_alloc(); };
    Client c(script);
    std::string const details =
        "Receive operation failed. Out of memory after 6 bytes had arrived; the received data was dropped. "
        "[error:12 - system:Cannot allocate memory].";
    // The largest limit keeps the download limit out of the way, so only the memory failure ends
    // the exchange.
    EXPECT_EQ(c.Run(5000, 9223372036854775807UL), "TransportClientError. Reason: Failed to receive data: " + details);
    TransportTestResult const& r = c.client.GetResults();
    EXPECT_EQ(r.errorCode, "common.results.error.recv-failure");
    EXPECT_EQ(r.errorDetails, details);
    EXPECT_TRUE(r.receivedData.empty());
    EXPECT_EQ(r.receiveSize, 6u);
    EXPECT_TRUE(static_cast<bool>(r.receiveDuration));
    // Data did come: the wait ended with its first byte, not with the failure.
    EXPECT_EQ(c.log.Text().find("There's no data"), std::string::npos) << c.log.Text();
}

// A resolver that never answers (until the test ends): the lookup is given up at the end of
// the budget, which the test's time-out bounds, and nothing else runs.
TEST(TransportMonitorClient, UnansweredLookupEndsAtTheBudget) {
    // Shared through a shared_ptr so the resolver, still waiting after Connect has given up on it,
    // never reaches state that has gone.
    struct Silence {
        std::mutex mutex;
        std::condition_variable ended;
        bool over = false;
    };
    class SilentDns : public IDnsResolutionStrategy {
    public:
        explicit SilentDns(std::shared_ptr<Silence> silence) : silence_(std::move(silence)) {}
        AddressInfoList Resolve(std::string const& h, std::string const& s, AddressFamilyEnum f) override {
            return Resolve(h, s, f, SocketType::Stream);
        }
        AddressInfoList Resolve(std::string const&, std::string const&, AddressFamilyEnum, SocketType) override {
            std::unique_lock<std::mutex> lock(silence_->mutex);
            // Waits until released or 60 seconds pass, then throws either way.
            silence_->ended.wait_for(lock, std::chrono::seconds(60), [&] { return silence_->over; });
            throw XNameResolutionError("no answer");
        }

    private:
        std::shared_ptr<Silence> silence_;
    };
    auto silence = std::make_shared<Silence>();
    CapturedLog log;
    std::vector<long> budgets;
    Spans spans;
    Transport::TransportMonitorClient client(TransportTestType::Tcp, std::make_unique<SilentDns>(silence),
                                             std::make_unique<ScriptedTransport>(Script{}, budgets, spans),
                                             std::make_shared<LinuxNetworkingWrapper>(), log.logger);
    auto const start = Clock::now();
    EXPECT_EQ(ksvtest::ErrorOf<Transport::XTransportClientError>(
                  [&] { client.Connect("silent.test", 80, AddressFamilyEnum::IPv4, Ms(400)); }),
              "TransportClientError. Reason: Name resolution timed out for host: silent.test");
    // The 30-second bound is below the resolver's 60-second wait, so passing shows the lookup was
    // abandoned, not waited out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "the lookup was waited out";
    TransportTestResult const& r = client.GetResults();
    EXPECT_EQ(r.errorCode, "common.results.error.other.too-much-time");
    EXPECT_EQ(r.errorDetails, "");
    EXPECT_GE(r.nameLookupDuration.GetValue(), 400);
    EXPECT_EQ(r.hostAddress, "");
    // An abandoned lookup must stop the run: no transport phase may record a budget.
    EXPECT_TRUE(budgets.empty()) << "no connect after an abandoned lookup";
    // Releases the waiting resolver before the shared state's last test-side owner goes.
    std::lock_guard<std::mutex> lock(silence->mutex);
    silence->over = true;
    silence->ended.notify_all();
}

// Builds a session policy from a URL through the URL components factory.
std::unique_ptr<Transport::TransportTestSessionPolicy> PolicyFor(std::string const& url) {
    std::unique_ptr<UrlComponents> components;
    UrlComponentsFactory().Create(url, components);
    return std::make_unique<Transport::TransportTestSessionPolicy>(*components);
}

// The UDP transport's cap comes from the send/receive time-out in seconds: a count too large
// for a millisecond budget is refused, never wrapped into a short or negative one.
TEST(TransportMonitorClientFactory, SendReceiveTimeoutsTooLargeAreRefused) {
    CapturedLog log;
    Transport::TransportMonitorClientFactory const factory(log.logger);
    // Seconds are turned into milliseconds: 2147483 gives 2147483000, which fits in 2147483647;
    // 2147484 gives 2147484000, which does not. The two largest counts overflow a signed 64-bit
    // product and are reported as its maximum rather than wrapped.
    struct Case {
        long long seconds;
        std::string refusal;  // empty: accepted
    } const cases[] = {
        {0, ""},  // no limit
        {3, ""},
        {2147483, ""},
        {2147484, "2147484000"},
        {9223372036854776LL, "9223372036854775807"},
        {18446744073709552LL, "9223372036854775807"},
    };
    for (auto const& c : cases) {
        auto policy = PolicyFor("hv-transport-udp://127.0.0.1:9");
        policy->SetSendReceiveTimeout(std::chrono::seconds(c.seconds));
        std::unique_ptr<Transport::ITransportMonitorClient> client;
        std::string const error =
            ksvtest::ErrorOf<KsvLibrary::XBrokenInvariantsError>([&] { factory.Create(*policy, client); });
        EXPECT_EQ(error, c.refusal.empty() ? "(no error)"
                                           : "Expected durationMilliseconds value is between [0,2147483647]. Provided: " +
                                                 c.refusal)
            << c.seconds;
        // A client is handed back only when the time-out is accepted.
        EXPECT_EQ(client != nullptr, c.refusal.empty()) << c.seconds;
    }
}

// The default CA bundle's path stands back for the system's store only when nobody asked
// for it: given explicitly, a missing file fails like any other path.
TEST(TransportMonitorClientFactory, ExplicitCaFileMustLoad) {
    // Precondition: the default CA path must not exist here, or the missing-file case cannot
    // arise.
    ASSERT_NE(::access(Transport::TransportTestSessionPolicy::DefaultCaFilePath, F_OK), 0);
    CapturedLog log;
    Transport::TransportMonitorClientFactory const factory(log.logger);
    // Unset, the default path gives way to the system's trust store with a log line; set to the
    // same path, it must load and fails with an OpenSSL error.
    for (bool const given : {false, true}) {
        auto policy = PolicyFor("hv-transport-tcps://peer.test:443");
        if (given) {
            policy->SetCaFilePath(Transport::TransportTestSessionPolicy::DefaultCaFilePath);
        }
        std::unique_ptr<Transport::ITransportMonitorClient> client;
        std::string const error =
            ksvtest::ErrorOf<KsvLibrary::XBrokenInvariantsError>([&] { factory.Create(*policy, client); });
        if (given) {
            EXPECT_EQ(error.rfind("TransportMonitorClientFactory: Failed to create SecureTcpNetworkTransport: Failed to "
                                  "load verify locations. OpenSSL error: ",
                                  0),
                      0u)
                << error;
        } else {
            EXPECT_EQ(error, "(no error)");
            EXPECT_NE(log.Text().find("the system's default trust store is used."), std::string::npos);
        }
    }
}

}  // namespace
