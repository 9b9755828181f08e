// The session: each way a run can end, what it logs, under which identifier, and what it
// prints.

#include "ntp/NtpTestSession.hpp"
#include "ntp/NtpTestSessionFactory.hpp"
#include "ntp/NtpTestResultSerializer.hpp"
#include "ntp/XNtpClientError.hpp"

#include "ntp/RecordingLogger.hpp"

#include "ksvlibrary/IoHandler/XInputOutputError.hpp"
#include "ksvlibrary/IoHandler/XInvalidTestInputError.hpp"
#include "ksvlibrary/Serialization/NlohmannJsonWrapperFactory.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using KsvLibrary::KsvDomain::Milliseconds;
using KsvLibrary::KsvLogger::LogLevelEnum;
using NTP::NtpTestResult;
using NTP::NtpTestSessionPolicy;

// What the fake policy factory does: return help, throw, or make a policy.
using PolicyScript = std::function<std::string(std::unique_ptr<NtpTestSessionPolicy>&)>;

// Ignores argc and argv. The script alone decides whether the call returns help, throws, or fills
// the out-parameter with a policy.
class FakePolicyFactory : public NTP::INtpTestSessionPolicyFactory {
public:
    explicit FakePolicyFactory(PolicyScript script) : script_(std::move(script)) {}
    std::string CreateOrReturnHelpMessage(int, char const* const*, std::unique_ptr<NtpTestSessionPolicy>& policy) const override {
        return script_(policy);
    }

private:
    PolicyScript script_;
};

// A client whose phases do what the test says, and that remembers how it was called.
struct ClientScript {
    // The session takes this from the test budget before the exchange: with a 7 s budget, 7000 − 2
    // leaves 6998 ms.
    long used = 2;  // what Connect reports as used
    // By default the exchange succeeds, with a 5 ms total and all four time values set.
    std::function<void(NtpTestResult&)> exchange = [](NtpTestResult& r) {
        r.totalDuration = Milliseconds(5);
        r.localClockOffsetMs = 0.5;
        r.rootDelayMs = 1;
        r.rootDispersionMs = 2;
        r.roundTripDelayMs = 3;
    };
    // These stay empty until their phase runs, so a test can tell whether Connect or SendReceive
    // was reached and with what budget.
    std::optional<Milliseconds> connectTimeout;
    std::optional<Milliseconds> exchangeTimeout;
};

// Connect and SendReceive write into the same result_, so GetResults hands the session the lookup
// fields and the exchange fields together.
class FakeClient : public NTP::INtpMonitorClient {
public:
    explicit FakeClient(ClientScript& script) : script_(script) {}
    Milliseconds Connect(std::string const& host, unsigned short port, KsvLibrary::Networking::AddressFamilyEnum,
                         Milliseconds const& timeout) override {
        script_.connectTimeout = timeout;
        result_.hostName = host;
        result_.hostAddress = "127.0.0.1";
        result_.port = port;
        // The lookup time is always 2 ms here, whatever used is set to.
        result_.dnsDuration = Milliseconds(2);
        return Milliseconds(script_.used);
    }
    void SendReceive(std::string const&, unsigned short, Milliseconds const& timeout) override {
        script_.exchangeTimeout = timeout;
        script_.exchange(result_);
    }
    NtpTestResult const& GetResults() const override { return result_; }

private:
    // A reference to the script owned by the test; the test reads the recorded timeouts from it
    // after the run.
    ClientScript& script_;
    NtpTestResult result_;
};

// Each Create makes a new FakeClient, and every client shares the one script.
class FakeClientFactory : public NTP::INtpMonitorClientFactory {
public:
    explicit FakeClientFactory(ClientScript& script) : script_(script) {}
    void Create(NtpTestSessionPolicy const&, std::unique_ptr<NTP::INtpMonitorClient>& out) const override {
        out = std::make_unique<FakeClient>(script_);
    }

private:
    ClientScript& script_;
};

// Appends each write to the caller's string. With fail set, each write throws the message that
// FailedWriteIsLoggedAndReported expects to find in the error log.
class CapturedOutput : public KsvLibrary::IoHandler::IStreamOutputHandler {
public:
    CapturedOutput(std::string& text, bool fail) : text_(text), fail_(fail) {}
    void WriteOutput(std::string const& text) override {
        if (fail_) {
            throw KsvLibrary::IoHandler::XInputOutputError("Failure while writing to output stream.");
        }
        text_ += text;
    }

private:
    std::string& text_;
    bool fail_;
};

// Makes a policy for host ntp.example.test with test id "abc", then applies change if one was
// given. The empty string it returns means "no help". The default argument is an empty
// std::function, which the if below skips.
PolicyScript Policy(std::function<void(NtpTestSessionPolicy&)> const& change = {}) {
    return [change](std::unique_ptr<NtpTestSessionPolicy>& out) {
        out = std::make_unique<NtpTestSessionPolicy>(KsvLibrary::Networking::UrlComponents("ntp.example.test"));
        out->SetTestId("abc");
        if (change) {
            change(*out);
        }
        return std::string();
    };
}

struct SessionRun {
    // Starts at -1, so a run that never set the status cannot pass as 0 or 1.
    int status = -1;
    std::string out;
    std::shared_ptr<ntptest::RecordingLogger> logger = std::make_shared<ntptest::RecordingLogger>();
};

SessionRun Execute(PolicyScript policy, ClientScript& client, bool failingOutput = false) {
    SessionRun run;
    // Uses the real serializer with fake policy, client and output collaborators. The logger is
    // shared, so its lines stay readable after the session is gone.
    NTP::NtpTestSession session(
        std::make_unique<NTP::NtpTestResultSerializer>(std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapperFactory>()),
        std::make_shared<FakeClientFactory>(client), std::make_shared<FakePolicyFactory>(std::move(policy)),
        std::make_unique<CapturedOutput>(run.out, failingOutput), run.logger);
    // The fake policy factory ignores these arguments; they only give ExecuteTest an argc and argv
    // of the usual shape.
    char const* argv[] = {"tickwright", "-u", "x", nullptr};
    run.status = session.ExecuteTest(3, argv);
    return run;
}

TEST(NtpSession, HelpGoesToTheLogUnderTheEmptyIdentifier) {
    ClientScript client;
    // Help ends the run with status 0 and prints nothing. It is logged once at Info under an empty
    // identifier, because no policy gave a test id, and Connect is never called.
    SessionRun const run = Execute([](auto&) { return std::string("the help"); }, client);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.logger->lines.size(), 1u);
    EXPECT_EQ(run.logger->lines[0].level, LogLevelEnum::Info);
    EXPECT_EQ(run.logger->lines[0].id, "");
    EXPECT_EQ(run.logger->lines[0].text, "the help");
    EXPECT_FALSE(client.connectTimeout);
}

TEST(NtpSession, RefusedRunsLogOneErrorAndPrintNothing) {
    struct Case {
        PolicyScript policy;
        std::string line;
    };
    // Each refusal gives status 1, an empty output, exactly one Error line and no Connect.
    for (Case const& c : std::vector<Case>{
             {[](auto&) -> std::string { throw KsvLibrary::IoHandler::XInvalidTestInputError("bad input"); },
              "NtpTestSession: Invalid test input: bad input"},
             {[](auto&) -> std::string { throw KsvLibrary::XBrokenInvariantsError("bad table"); },
              "NtpTestSession: Broken invariants: bad table"},
             {[](auto&) { return std::string(); }, "NtpTestSession: Test policy is null. Cannot execute test."},
             // More seconds than a millisecond budget can hold: refused before any network work.
             {Policy([](NtpTestSessionPolicy& p) { p.SetTestTimeout(std::chrono::seconds(2147484)); }),
              "NtpTestSession: Broken invariants: Expected durationMilliseconds value is between [0,2147483647]. "
              "Provided: 2147484000"},
         }) {
        ClientScript client;
        SessionRun const run = Execute(c.policy, client);
        EXPECT_EQ(run.status, 1) << c.line;
        EXPECT_EQ(run.out, "") << c.line;
        EXPECT_EQ(run.logger->At(LogLevelEnum::Error), std::vector<std::string>{c.line});
        EXPECT_FALSE(client.connectTimeout) << c.line;
    }
}

TEST(NtpSession, SuccessPrintsTheDocumentWithThePolicysTestId) {
    ClientScript client;
    // A 7 s limit becomes 7000 ms for Connect. The logger identifier becomes "Ntp:" followed by
    // the test id, and without debug mode the cutoff stays at Info.
    SessionRun const run = Execute(Policy([](NtpTestSessionPolicy& p) { p.SetTestTimeout(std::chrono::seconds(7)); }), client);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(client.connectTimeout, Milliseconds(7000));
    // The exchange has what the lookup left.
    EXPECT_EQ(client.exchangeTimeout, Milliseconds(6998));
    EXPECT_NE(run.out.find(R"("common.test.test-id":"abc")"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("hv-ntp.results.metrics.time.local-clock-offset.ms":0.5)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("OtherData":{},"PageResults")"), std::string::npos) << run.out;
    EXPECT_EQ(run.logger->GetLoggerId(), "Ntp:abc");
    EXPECT_EQ(run.logger->GetLogLevelCutoff(), LogLevelEnum::Info);
    EXPECT_TRUE(run.logger->At(LogLevelEnum::Error).empty());
}

TEST(NtpSession, DebugModeLowersTheCutoffAndShowsTheInput) {
    ClientScript client;
    // Debug mode lowers the cutoff to Debug. The first Debug line is the policy in its formatter's
    // text, after "Test Input: ".
    SessionRun const run = Execute(Policy([](NtpTestSessionPolicy& p) { p.SetDebugMode(true); }), client);
    EXPECT_EQ(run.logger->GetLogLevelCutoff(), LogLevelEnum::Debug);
    ASSERT_FALSE(run.logger->At(LogLevelEnum::Debug).empty());
    EXPECT_EQ(run.logger->At(LogLevelEnum::Debug)[0],
              "Test Input: NtpTestSessionPolicy: {Host: ntp.example.test, Port: 123, Preferred Address Type: IPv4, "
              "Test ID: abc, Test Timeout: 30 seconds, Send/Receive Timeout: 3 seconds, Debug Mode Enabled: true, "
              "Data Directory Path: }");
}

TEST(NtpSession, NoTimeLimitIsTheLargestBudget) {
    ClientScript client;
    // A limit of 0 becomes 2147483 × 1000 = 2147483000 ms, the largest whole-second budget that
    // stays within 2147483647.
    Execute(Policy([](NtpTestSessionPolicy& p) { p.SetTestTimeout(std::chrono::seconds(0)); }), client);
    EXPECT_EQ(client.connectTimeout, Milliseconds(2147483000));
}

TEST(NtpSession, MeasuredFailureIsLoggedAndStillPrinted) {
    ClientScript client;
    // The exchange fills in a total and an error, then throws. The session catches the throw:
    // status stays 0, and the document is still printed with the error code but with no time
    // values.
    client.exchange = [](NtpTestResult& r) {
        r.totalDuration = Milliseconds(1000);
        r.errorCode = "hv-ntp.results.error.kiss-of-death-code-error";
        r.errorDetails = "Kiss of Death error";
        throw NTP::XNtpClientError("Kiss of Death error");
    };
    SessionRun const run = Execute(Policy(), client);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(R"("common.results.error-code":"hv-ntp.results.error.kiss-of-death-code-error")"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("hv-ntp.results.metrics.time"), std::string::npos) << run.out;
    auto const info = run.logger->At(LogLevelEnum::Info);
    ASSERT_FALSE(info.empty());
    // The reason is logged at Info, not Error, and under the test's identifier.
    EXPECT_EQ(info.back(), "NtpClientError. Reason: Kiss of Death error");
    EXPECT_EQ(run.logger->lines.back().id, "Ntp:abc");
}

// When the lookup used the whole budget the exchange never runs, and the document says so
// instead of showing zeros as if they had been measured.
TEST(NtpSession, SkippedExchangeIsAnErrorInTheDocument) {
    ClientScript client;
    // With a 1 s budget, Connect reporting 1000 ms used leaves 1000 − 1000 = 0. The exchange is
    // therefore skipped and exchangeTimeout stays empty.
    client.used = 1000;
    SessionRun const run = Execute(Policy([](NtpTestSessionPolicy& p) { p.SetTestTimeout(std::chrono::seconds(1)); }), client);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(client.exchangeTimeout);
    EXPECT_NE(run.out.find(R"("OtherData":{"common.results.error-code":"common.results.error.other.too-much-time",)"
                           R"("common.results.error-details":"No time left for the NTP exchange after the name lookup"})"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("hv-ntp.results.metrics.time"), std::string::npos) << run.out;
}

TEST(NtpSession, FailedWriteIsLoggedAndReported) {
    ClientScript client;
    // A failing write gives status 1 and one Error line carrying the writer's message.
    SessionRun const run = Execute(Policy(), client, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.logger->At(LogLevelEnum::Error), std::vector<std::string>{"Failure while writing to output stream."});
}

TEST(NtpSession, RefusesNullCollaborators) {
    ClientScript client;
    std::string out;
    // serializer() and output() make a fresh unique_ptr on each call, because each one is moved
    // into a single constructor.
    auto serializer = [] {
        return std::make_unique<NTP::NtpTestResultSerializer>(
            std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapperFactory>());
    };
    auto policies = std::make_shared<FakePolicyFactory>(Policy());
    auto clients = std::make_shared<FakeClientFactory>(client);
    auto logger = std::make_shared<ntptest::RecordingLogger>();
    auto json = std::make_shared<KsvLibrary::Serialization::NlohmannJsonWrapperFactory>();
    // Each constructor is called with one argument null in turn. It must throw
    // XBrokenInvariantsError naming that argument; "(no error)" shows a constructor that accepted
    // the null.
    auto error = [](std::function<void()> const& make) {
        try {
            make();
        } catch (KsvLibrary::XBrokenInvariantsError const& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    auto output = [&] { return std::make_unique<CapturedOutput>(out, false); };
    EXPECT_EQ(error([&] { NTP::NtpTestSession(nullptr, clients, policies, output(), logger); }),
              "NtpTestSession: resultSerializer cannot be null.");
    EXPECT_EQ(error([&] { NTP::NtpTestSession(serializer(), nullptr, policies, output(), logger); }),
              "NtpTestSession: clientFactory cannot be null.");
    EXPECT_EQ(error([&] { NTP::NtpTestSession(serializer(), clients, nullptr, output(), logger); }),
              "NtpTestSession: policyFactory cannot be null.");
    EXPECT_EQ(error([&] { NTP::NtpTestSession(serializer(), clients, policies, nullptr, logger); }),
              "NtpTestSession: outputHandler cannot be null.");
    EXPECT_EQ(error([&] { NTP::NtpTestSession(serializer(), clients, policies, output(), nullptr); }),
              "NtpTestSession: logger cannot be null.");
    EXPECT_EQ(error([&] { NTP::NtpTestSessionFactory(nullptr, clients, json, logger); }),
              "NtpTestSessionFactory: policyFactory cannot be null.");
    EXPECT_EQ(error([&] { NTP::NtpTestSessionFactory(policies, nullptr, json, logger); }),
              "NtpTestSessionFactory: NtpClientFactory cannot be null.");
    EXPECT_EQ(error([&] { NTP::NtpTestSessionFactory(policies, clients, nullptr, logger); }),
              "NtpTestSessionFactory: jsonFactory cannot be null.");
    EXPECT_EQ(error([&] { NTP::NtpTestSessionFactory(policies, clients, json, nullptr); }),
              "NtpTestSessionFactory: logger cannot be null.");
}

}  // namespace
