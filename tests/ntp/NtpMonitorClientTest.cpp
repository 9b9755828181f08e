// The monitor client: the name-lookup phase, the exchange phase and what each outcome
// leaves in the record and in the error it throws.

#include "ntp/NtpMonitorClient.hpp"
#include "ntp/NtpMonitorClientFactory.hpp"
#include "ntp/XNtpClientError.hpp"

#include "ntp/RecordingLogger.hpp"

#include "ksvlibrary/Networking/Ipv6ToIpv4FallbackDnsResolutionStrategy.hpp"
#include "ksvlibrary/Networking/LinuxNetworkingWrapper.hpp"
#include "ksvlibrary/Networking/XNameResolutionError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"
#include "ksvlibrary/XInvalidOperationError.hpp"

#include <gtest/gtest.h>

#include <netdb.h>

namespace {

using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::Networking::AddressFamilyEnum;
using KsvLibrary::Networking::AddressInfoList;
using NTP::NtpResponse;
using NTP::NtpResponseStatusEnum;
using NTP::NtpTestResult;

// The arguments of one Query call, so a test can check which address, port, timeout and family the
// exchange used.
struct ProviderCall {
    std::string host;
    unsigned short port;
    std::chrono::milliseconds timeout;
    AddressFamilyEnum family;
};

// Answers every Query with the same response and records the arguments of each call.
class FakeProvider : public NTP::INtpProvider {
public:
    // Holds calls by reference, so the vector must outlive the provider; Client ensures this by
    // declaring calls before client.
    FakeProvider(NtpResponse response, std::vector<ProviderCall>& calls) : response_(response), calls_(calls) {}
    NtpResponse Query(std::string const& host, unsigned short port, std::chrono::milliseconds timeout,
                      AddressFamilyEnum family) override {
        calls_.push_back({host, port, timeout, family});
        return response_;
    }

private:
    NtpResponse response_;
    std::vector<ProviderCall>& calls_;
};

// Names of the test resolve to fixed addresses; "nx.example.test" does not resolve.
class FakeStrategy : public KsvLibrary::Networking::IDnsResolutionStrategy {
public:
    // The three-argument form forwards with a datagram socket type.
    AddressInfoList Resolve(std::string const& host, std::string const& service, AddressFamilyEnum family) override {
        return Resolve(host, service, family, KsvLibrary::Networking::SocketType::Datagram);
    }
    AddressInfoList Resolve(std::string const& host, std::string const& service, AddressFamilyEnum family,
                            KsvLibrary::Networking::SocketType type) override {
        // The message of this resolver error reappears in the client's error text and in
        // errorDetails, as the unresolvable-name test checks.
        if (host == "nx.example.test") {
            throw KsvLibrary::Networking::XNameResolutionError("No IP address found for the hostname: " + host);
        }
        if (host == "v4only.example.test") {
            return wrapper_.GetAddressInfo("127.0.0.7", service, AddressFamilyEnum::IPv4, type, AI_NUMERICHOST);
        }
        // Every other name, such as the address literals the tests use, goes to the library's
        // IPv6-to-IPv4 fallback strategy on a real networking wrapper.
        KsvLibrary::Networking::Ipv6ToIpv4FallbackDnsResolutionStrategy real(
            std::make_shared<KsvLibrary::Networking::LinuxNetworkingWrapper>());
        return real.Resolve(host, service, family, type);
    }

private:
    KsvLibrary::Networking::LinuxNetworkingWrapper wrapper_;
};

struct Client {
    // The default answer is a success whose four values all differ, so a value stored in the wrong
    // field of the record shows up. The tests read them as round trip 1.5, offset -2.25, root
    // delay 0.5 and root dispersion 0.75 ms.
    explicit Client(NtpResponse response = {NtpResponseStatusEnum::Success, 1.5, -2.25, 0.5, 0.75})
        : logger(std::make_shared<ntptest::RecordingLogger>()),
          client(std::make_unique<FakeStrategy>(), std::make_shared<KsvLibrary::Networking::LinuxNetworkingWrapper>(),
                 logger, std::make_unique<FakeProvider>(response, calls)) {}

    // Declared before client, as logger is too, so both exist when client's initializer uses them,
    // and calls outlives the provider that writes to it.
    std::vector<ProviderCall> calls;
    std::shared_ptr<ntptest::RecordingLogger> logger;
    NTP::NtpMonitorClient client;
};

// Returns what() of an XNtpClientError, or the text "(no error)" when nothing is thrown, so a
// failed comparison shows it. Any other exception escapes and fails the test.
std::string ClientErrorOf(std::function<void()> const& action) {
    try {
        action();
    } catch (NTP::XNtpClientError const& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(NtpMonitorClient, SuccessfulTestRecordsLookupAndExchange) {
    Client c;
    // Connect does the lookup and returns the time it used. That time must be valid before
    // SendReceive can time the exchange.
    Milliseconds const used = c.client.Connect("v4only.example.test", 4123, AddressFamilyEnum::IPv6, Milliseconds(5000));
    ASSERT_TRUE(used);
    c.client.SendReceive("v4only.example.test", 4123, Milliseconds(4000));

    // IPv6 was asked for, the name has only IPv4: the exchange goes to that address over IPv4.
    ASSERT_EQ(c.calls.size(), 1u);
    // The provider gets the resolved address, not the name.
    EXPECT_EQ(c.calls[0].host, "127.0.0.7");
    EXPECT_EQ(c.calls[0].port, 4123);
    EXPECT_EQ(c.calls[0].timeout, std::chrono::milliseconds(4000));
    EXPECT_EQ(c.calls[0].family, AddressFamilyEnum::IPv4);

    NtpTestResult const& r = c.client.GetResults();
    EXPECT_EQ(r.hostName, "v4only.example.test");
    EXPECT_EQ(r.hostAddress, "127.0.0.7");
    EXPECT_EQ(r.port, 4123);
    EXPECT_TRUE(r.dnsDuration);
    ASSERT_TRUE(r.totalDuration);
    // The total includes the lookup, so it can be no shorter than the DNS duration.
    EXPECT_GE(r.totalDuration.GetValue(), r.dnsDuration.GetValue());
    EXPECT_EQ(r.roundTripDelayMs, 1.5);
    EXPECT_EQ(r.localClockOffsetMs, -2.25);
    EXPECT_EQ(r.rootDelayMs, 0.5);
    EXPECT_EQ(r.rootDispersionMs, 0.75);
    // An empty errorCode marks success; testId stays empty here.
    EXPECT_EQ(r.errorCode, "");
    EXPECT_EQ(r.testId, "");
}

TEST(NtpMonitorClient, LiteralsNeedNoLookupButAreNormalized) {
    Client c;
    c.client.Connect("0:0:0:0:0:0:0:1", 123, AddressFamilyEnum::IPv4, Milliseconds(5000));
    c.client.SendReceive("0:0:0:0:0:0:0:1", 123, Milliseconds(5000));
    ASSERT_EQ(c.calls.size(), 1u);
    // The long form of the IPv6 loopback is sent as ::1, and over IPv6 although IPv4 was asked.
    EXPECT_EQ(c.calls[0].host, "::1");
    EXPECT_EQ(c.calls[0].family, AddressFamilyEnum::IPv6);
    EXPECT_EQ(c.logger->At(KsvLibrary::KsvLogger::LogLevelEnum::Debug)[0],
              "Name lookup phase completed. For IP as a hostname, there's no actual resolution.");
    // The Info line keeps the host as it was written, not normalized.
    EXPECT_EQ(c.logger->At(KsvLibrary::KsvLogger::LogLevelEnum::Info)[0],
              "Connecting to host: 0:0:0:0:0:0:0:1, port: 123, ipType: 2, timeout: 5000 ms");
}

// For one failed status: the error code and details expected in the record, and the text of the
// thrown error.
struct StatusCase {
    NtpResponseStatusEnum status;
    char const* code;
    char const* details;
    char const* what;
};

// Each status gets a fresh Client. The raw value 9 is expected to end like InvalidResponse, and
// only the timeout text names the host.
TEST(NtpMonitorClient, EachFailedExchangeIsRecordedAndThrown) {
    for (StatusCase const s : {
             StatusCase{NtpResponseStatusEnum::Timeout, "common.results.error.other.too-much-time",
                        "NTP server response timed out",
                        "NtpClientError. Reason: NTP server response timed out for host: 127.0.0.1"},
             StatusCase{NtpResponseStatusEnum::NetworkFailure, "hv-ntp.results.error.other-socket-failure",
                        "Network failure during NTP query", "NtpClientError. Reason: Network failure during NTP query"},
             StatusCase{NtpResponseStatusEnum::InvalidResponse, "hv-ntp.results.error.invalid-response",
                        "Invalid or malformed NTP response",
                        "NtpClientError. Reason: Invalid or malformed NTP response"},
             StatusCase{NtpResponseStatusEnum::KissOfDeath, "hv-ntp.results.error.kiss-of-death-code-error",
                        "Kiss of Death error", "NtpClientError. Reason: Kiss of Death error"},
             StatusCase{NtpResponseStatusEnum::InvalidOperatingMode, "hv-ntp.results.error.invalid-operating-mode",
                        "Operating mode error", "NtpClientError. Reason: Operating mode error"},
             StatusCase{static_cast<NtpResponseStatusEnum>(9), "hv-ntp.results.error.invalid-response",
                        "Invalid or malformed NTP response",
                        "NtpClientError. Reason: Invalid or malformed NTP response"},
         }) {
        // Values that come with a failed status are not taken over.
        Client c({s.status, 1.5, -2.25, 0.5, 0.75});
        c.client.Connect("127.0.0.1", 123, AddressFamilyEnum::IPv4, Milliseconds(5000));
        EXPECT_EQ(ClientErrorOf([&] { c.client.SendReceive("127.0.0.1", 123, Milliseconds(5000)); }), s.what);
        NtpTestResult const& r = c.client.GetResults();
        EXPECT_EQ(r.errorCode, s.code);
        EXPECT_EQ(r.errorDetails, s.details);
        // The total duration is recorded even when the exchange fails.
        EXPECT_TRUE(r.totalDuration) << s.code;
        EXPECT_EQ(r.localClockOffsetMs, 0);
        EXPECT_EQ(r.roundTripDelayMs, 0);
        EXPECT_EQ(r.rootDelayMs, 0);
        EXPECT_EQ(r.rootDispersionMs, 0);
    }
}

// A failed lookup throws from Connect with the resolver's message after "DNS resolution failed:".
// It records the name but no address, has a DNS duration but no total, and never reaches the
// provider.
TEST(NtpMonitorClient, UnresolvableNameIsRecordedWithoutAddress) {
    Client c;
    EXPECT_EQ(ClientErrorOf([&] { c.client.Connect("nx.example.test", 123, AddressFamilyEnum::IPv4, Milliseconds(5000)); }),
              "NtpClientError. Reason: DNS resolution failed: No IP address found for the hostname: nx.example.test");
    NtpTestResult const& r = c.client.GetResults();
    EXPECT_EQ(r.errorCode, "common.results.error.dns-resolution-failure");
    EXPECT_EQ(r.errorDetails, "No IP address found for the hostname: nx.example.test");
    EXPECT_EQ(r.hostName, "nx.example.test");
    EXPECT_EQ(r.hostAddress, "");
    EXPECT_TRUE(r.dnsDuration);
    EXPECT_FALSE(r.totalDuration);
    EXPECT_TRUE(c.calls.empty());
}

// With no budget at all, even an instant lookup has used all of it.
TEST(NtpMonitorClient, LookupThatUsesTheWholeBudgetIsAnError) {
    // The lookup itself succeeds here, so the address is recorded, but the error has a code and no
    // details.
    Client c;
    EXPECT_EQ(ClientErrorOf([&] { c.client.Connect("127.0.0.1", 123, AddressFamilyEnum::IPv4, Milliseconds(0)); }),
              "NtpClientError. Reason: Name resolution timed out for host: 127.0.0.1");
    NtpTestResult const& r = c.client.GetResults();
    EXPECT_EQ(r.errorCode, "common.results.error.other.too-much-time");
    EXPECT_EQ(r.errorDetails, "");
    EXPECT_EQ(r.hostAddress, "127.0.0.1");
    EXPECT_TRUE(r.dnsDuration);
}

// Invalid arguments and a call out of order throw XInvalidOperationError, not XNtpClientError, so
// this test catches them with its own helper.
TEST(NtpMonitorClient, RefusesWhatCannotBeAsked) {
    Client c;
    auto invalid = [&](std::function<void()> const& action) {
        try {
            action();
        } catch (KsvLibrary::XInvalidOperationError const& error) {
            return std::string(error.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(invalid([&] { c.client.Connect("127.0.0.1", 0, AddressFamilyEnum::IPv4, Milliseconds(1)); }),
              "Invalid operation: Port cannot be zero.");
    EXPECT_EQ(invalid([&] { c.client.Connect("", 123, AddressFamilyEnum::IPv4, Milliseconds(1)); }),
              "Invalid operation: Host name cannot be empty in NtpMonitorClient::Connect().");
    // An exchange without a completed lookup cannot be timed.
    EXPECT_EQ(invalid([&] { c.client.SendReceive("127.0.0.1", 123, Milliseconds(1)); }),
              "Invalid operation: Cannot retrieve value, the Milliseconds' duration is not domain-valid.");
}

TEST(NtpMonitorClient, RefusesNullCollaborators) {
    auto logger = std::make_shared<ntptest::RecordingLogger>();
    auto wrapper = std::make_shared<KsvLibrary::Networking::LinuxNetworkingWrapper>();
    std::vector<ProviderCall> calls;
    // Each flag supplies one collaborator, in constructor-argument order. Turning them on from the
    // left shows the message each null argument gets when all the arguments before it are present.
    auto build = [&](bool strategy, bool wrap, bool log, bool provider) {
        try {
            NTP::NtpMonitorClient client(strategy ? std::make_unique<FakeStrategy>() : nullptr,
                                         wrap ? wrapper : nullptr, log ? logger : nullptr,
                                         provider ? std::make_unique<FakeProvider>(NtpResponse{}, calls) : nullptr);
        } catch (KsvLibrary::XBrokenInvariantsError const& error) {
            return std::string(error.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(build(false, false, false, false), "NtpMonitorClient: dnsStrategy cannot be null.");
    EXPECT_EQ(build(true, false, false, false), "NtpMonitorClient: linuxNetworkingWrapper cannot be null.");
    EXPECT_EQ(build(true, true, false, false), "NtpMonitorClient: logger cannot be null.");
    EXPECT_EQ(build(true, true, true, false), "NtpMonitorClient: Ntp provider cannot be null.");
    // With all four present, the constructor throws nothing.
    EXPECT_EQ(build(true, true, true, true), "(no error)");
    try {
        // The factory checks its logger the same way; reaching FAIL means nothing was thrown.
        NTP::NtpMonitorClientFactory factory(nullptr);
        FAIL() << "no error";
    } catch (KsvLibrary::XBrokenInvariantsError const& error) {
        EXPECT_STREQ(error.what(), "NtpMonitorClientFactory: logger cannot be null.");
    }
}

}  // namespace
