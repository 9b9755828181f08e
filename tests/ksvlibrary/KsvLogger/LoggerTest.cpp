/*
 * Tests the logger, which writes one record per call through an IStreamOutputHandler: the
 * provider's timestamp, a space, a level tag, the logger id and the message. FakeClock returns a
 * fixed timestamp and counts its reads, CapturingOutput stores each write or throws on demand, and
 * LoggerUnderTest wires a fresh pair of them into a Logger for every case. The cases pin the
 * record format and its escaping, the level cutoff, the masking done by WriteSanitizedLog under
 * the set hints, the null checks at construction, and the real factories that write to standard
 * error with a UTC timestamp.
 */
#include "TimeText.hpp"
#include "ksvlibrary/IoHandler/StreamOutputHandlerFactory.hpp"
#include "ksvlibrary/IoHandler/XInputOutputError.hpp"
#include "ksvlibrary/KsvLogger/Logger.hpp"
#include "ksvlibrary/KsvLogger/LoggerFactory.hpp"
#include "ksvlibrary/KsvLogger/UtcTimestampProvider.hpp"
#include "ksvlibrary/KsvLogger/UtcTimestampProviderFactory.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace KsvLibrary;
using KsvLogger::LogLevelEnum;

class FakeClock : public KsvLogger::ITimestampProvider {
public:
    std::string GetNow() const override {
        // Counted so that a test can prove a filtered record never asked for the time.
        ++reads;
        return "2024-01-02 03:04:05.007";
    }
    // mutable because GetNow is const.
    mutable int reads = 0;
};

class CapturingOutput : public IoHandler::IStreamOutputHandler {
public:
    void WriteOutput(std::string const& text) override {
        // Throws the error type that the stream handler uses, to check that the logger lets it
        // through.
        if (fail) {
            throw IoHandler::XInputOutputError("Failure while writing to output stream.");
        }
        writes.push_back(text);
    }
    std::vector<std::string> writes;
    bool fail = false;
};

struct LoggerUnderTest {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<CapturingOutput> output = std::make_shared<CapturingOutput>();
    // Declared after clock and output, so both are built before the logger receives them.
    KsvLogger::Logger logger{output, clock};
};

// The fixed clock text plus the separating space, which starts every record in these tests.
constexpr char Head[] = "2024-01-02 03:04:05.007 ";

TEST(KsvLogger, LineFormat) {
    // A record is the head, the [tag], [ID=id], a space and the message, closed by one line break
    // that the logger adds; an empty message still gets the space and the break.
    struct Case {
        std::string name;
        std::string id;
        // Levels are plain integers here: 1 to 4 map to DBG, INF, WRN and ERR, and 7 falls outside
        // and prints as UNKNOWN.
        int level;
        std::string message;
        std::string line;
    } const cases[] = {
        {"info, no id, empty message", "", 2, "", std::string(Head) + "[INF][ID=] \n"},
        {"debug text", "TRANSPORT:abc", 1, "m", std::string(Head) + "[DBG][ID=TRANSPORT:abc] m\n"},
        {"warning", "Ntp:t1", 3, "w", std::string(Head) + "[WRN][ID=Ntp:t1] w\n"},
        {"error", "", 4, "e", std::string(Head) + "[ERR][ID=] e\n"},
        {"unknown level", "", 7, "x", std::string(Head) + "[UNKNOWN][ID=] x\n"},
        {"line breaks of a listing kept", "", 2, "\nName: P\n    Default: 30 s\n\nx\n",
         std::string(Head) + "[INF][ID=] \nName: P\n    Default: 30 s\n\nx\n\n"},
        // Text from outside cannot end the record early and pose as one of its own.
        {"forged record", "", 2, "value: -1\n2026-01-01 00:00:00.000 [ERR][ID=] forged",
         std::string(Head) + "[INF][ID=] value: -1\\n2026-01-01 00:00:00.000 [ERR][ID=] forged\n"},
        {"forged record behind blanks", "", 2, "x\n  2026-01-01 [ERR]", std::string(Head) + "[INF][ID=] x\\n  2026-01-01 [ERR]\n"},
        {"other control characters", "", 2, "a\tb\r\x1b[2Kc\x7f\x01",
         std::string(Head) + "[INF][ID=] a\\tb\\r\\x1b[2Kc\\x7f\\x01\n"},
        {"forged record in the id", "Ntp:x\n2026-01-01 00:00:00.000 [ERR][ID=] f", 4, "e",
         std::string(Head) + "[ERR][ID=Ntp:x\\n2026-01-01 00:00:00.000 [ERR][ID=] f] e\n"},
        {"no line break at all in the id", "a\nb", 2, "m", std::string(Head) + "[INF][ID=a\\nb] m\n"},
        {"bytes above 127 untouched", "", 2, "\xC3\xA4", std::string(Head) + "[INF][ID=] \xC3\xA4\n"},
    };
    // In these cases a line break in the message stays when plain text follows it, but is written
    // as \n when text that starts like a timestamp follows it, even after blanks. In the id every
    // break is escaped. Other control bytes become \t, \r or \xNN, and bytes above 127 pass
    // unchanged.
    for (auto const& c : cases) {
        LoggerUnderTest t;
        // A Debug cutoff, so every level in the table is written.
        t.logger.SetLogLevelCutoff(LogLevelEnum::Debug);
        t.logger.SetLoggerId(c.id);
        t.logger.WriteLog(static_cast<LogLevelEnum>(c.level), c.message);
        ASSERT_EQ(t.output->writes.size(), 1u) << c.name;
        EXPECT_EQ(t.output->writes[0], c.line) << c.name;
    }
}

TEST(KsvLogger, CutoffKeepsTheClockUnread) {
    LoggerUnderTest t;
    // The default cutoff is Info, so both write methods drop Debug.
    EXPECT_EQ(t.logger.GetLogLevelCutoff(), LogLevelEnum::Info);
    t.logger.WriteLog(LogLevelEnum::Debug, "hidden");
    t.logger.WriteSanitizedLog(LogLevelEnum::Debug, "hidden");
    EXPECT_TRUE(t.output->writes.empty());
    // Filtering happens before the timestamp is fetched.
    EXPECT_EQ(t.clock->reads, 0);

    // A cutoff above Error silences every level; a cutoff of zero lets Debug through.
    t.logger.SetLogLevelCutoff(static_cast<LogLevelEnum>(5));
    t.logger.WriteLog(LogLevelEnum::Error, "silenced");
    EXPECT_TRUE(t.output->writes.empty());
    t.logger.SetLogLevelCutoff(static_cast<LogLevelEnum>(0));
    t.logger.WriteLog(LogLevelEnum::Debug, "let through");
    EXPECT_EQ(t.output->writes.size(), 1u);
}

TEST(KsvLogger, SanitizedLines) {
    // With hints set, each line is trimmed, empty lines are dropped, carriage returns are removed,
    // and a line holding any hint in any letter case becomes >>MASKED<<. Without hints only the
    // outer blanks go. A blank or empty message writes nothing.
    struct Case {
        std::string name;
        std::unordered_set<std::string> hints;
        std::string message;
        std::vector<std::string> lines;  // what follows the head; empty: nothing written
    } const cases[] = {
        {"blank message", {}, "   ", {}},
        {"empty message", {"x"}, "", {}},
        {"no hints keeps the inside", {}, "  a \n\n b  ", {"a \n\n b\n"}},
        {"masks whole lines", {"Name"}, "user=bob\n  NAME=x  \n\n done", {"user=bob\n>>MASKED<<\ndone\n"}},
        {"single masked line", {"secret"}, "my SeCrEt value", {">>MASKED<<\n"}},
        {"carriage returns go", {"zz"}, "a\r\nb\r\n", {"a\nb\n"}},
        {"any hint matches", {"pass", "token"}, "x\nbearer TOKEN\nPassword: y", {"x\n>>MASKED<<\n>>MASKED<<\n"}},
        {"bytes above 127 compare exactly", {"\xC4"}, "\xE4\n\xC4", {"\xE4\n>>MASKED<<\n"}},
    };
    for (auto const& c : cases) {
        LoggerUnderTest t;
        t.logger.SetSanitizationHints(c.hints);
        t.logger.WriteSanitizedLog(LogLevelEnum::Info, c.message);
        // The expected counts are zero or one: a sanitized message is a single write even when it
        // spans several lines.
        ASSERT_EQ(t.output->writes.size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(t.output->writes[i], std::string(Head) + "[INF][ID=] " + c.lines[i]) << c.name;
        }
    }
}

TEST(KsvLogger, HintsAreReplacedAndLowered) {
    LoggerUnderTest t;
    // Hints are lowered, so the duplicate pair and the empty hint leave one usable hint, and it
    // matches the mixed-case text.
    t.logger.SetSanitizationHints({"ABC", "abc", ""});
    t.logger.WriteSanitizedLog(LogLevelEnum::Info, "xAbCx");
    // Setting hints replaces the old set, so the earlier hint no longer masks.
    t.logger.SetSanitizationHints({"other"});
    t.logger.WriteSanitizedLog(LogLevelEnum::Info, "xAbCx");
    t.logger.SetSanitizationHints({""});
    t.logger.WriteSanitizedLog(LogLevelEnum::Info, "other\n\n  other");
    ASSERT_EQ(t.output->writes.size(), 3u);
    EXPECT_EQ(t.output->writes[0], std::string(Head) + "[INF][ID=] >>MASKED<<\n");
    EXPECT_EQ(t.output->writes[1], std::string(Head) + "[INF][ID=] xAbCx\n");
    // Only empty hints: masking is off and the message keeps its inner lines.
    EXPECT_EQ(t.output->writes[2], std::string(Head) + "[INF][ID=] other\n\n  other\n");
}

TEST(KsvLogger, FailingWritePassesAndLoggerStaysUsable) {
    LoggerUnderTest t;
    t.output->fail = true;
    // The output's error reaches the caller unchanged.
    EXPECT_THROW(t.logger.WriteLog(LogLevelEnum::Error, "x"), IoHandler::XInputOutputError);
    t.output->fail = false;
    // After the failure, the next write goes through normally.
    t.logger.WriteLog(LogLevelEnum::Error, "y");
    EXPECT_EQ(t.output->writes.size(), 1u);
}

TEST(KsvLogger, ConstructionChecks) {
    auto output = std::make_shared<CapturingOutput>();
    auto clock = std::make_shared<FakeClock>();
    auto outputs = std::make_shared<IoHandler::StreamOutputHandlerFactory>();
    auto clocks = std::make_shared<KsvLogger::UtcTimestampProviderFactory>();
    struct Case {
        std::function<void()> make;
        std::string message;
    } const cases[] = {
        {[&] { KsvLogger::Logger(nullptr, nullptr); }, "STDERR output handler cannot be null."},
        {[&] { KsvLogger::Logger(output, nullptr); }, "Timestamp provider cannot be null."},
        {[&] { KsvLogger::LoggerFactory(nullptr, nullptr); }, "streamOutputHandlerFactory cannot be null"},
        {[&] { KsvLogger::LoggerFactory(outputs, nullptr); }, "timestampProviderFactory cannot be null"},
    };
    // Both Logger arguments are null in the first case, and the expected message names the output
    // handler, so the handler is checked before the timestamp provider.
    for (auto const& c : cases) {
        try {
            // Each construction must throw; reaching ADD_FAILURE means a null was accepted.
            c.make();
            ADD_FAILURE() << c.message;
        } catch (XBrokenInvariantsError const& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(KsvLogger, FactoryLoggerWritesToStandardError) {
    KsvLogger::LoggerFactory factory(std::make_shared<IoHandler::StreamOutputHandlerFactory>(),
                                     std::make_shared<KsvLogger::UtcTimestampProviderFactory>());
    std::shared_ptr<KsvLogger::ILogger> logger;
    factory.Create(logger);
    ASSERT_TRUE(logger);
    logger->SetLoggerId("Ntp:t");
    // Capture must start before the write, and GetCapturedStderr ends it.
    testing::internal::CaptureStderr();
    logger->WriteLog(LogLevelEnum::Warning, "hello");
    std::string const err = testing::internal::GetCapturedStderr();
    // The first 23 characters are the real timestamp; std::min keeps substr from throwing when the
    // output is shorter than that.
    EXPECT_TRUE(ksvtest::IsLogTimestamp(std::string_view(err).substr(0, 23))) << err;
    EXPECT_EQ(err.substr(std::min<std::size_t>(23, err.size())), " [WRN][ID=Ntp:t] hello\n");
}

TEST(KsvTimestampProvider, TextIsUtcWithThreeMillisecondDigits) {
    std::shared_ptr<KsvLogger::ITimestampProvider> provider;
    KsvLogger::UtcTimestampProviderFactory().Create(provider);
    ASSERT_TRUE(provider);
    // Times are taken on both sides of the call, since the second may tick over in between.
    std::time_t before = std::time(nullptr);
    std::string const now = provider->GetNow();
    std::time_t after = std::time(nullptr);
    // 23 characters are 19 for the date and the time to the second, a dot, and three millisecond
    // digits.
    ASSERT_EQ(now.size(), 23u) << now;
    ASSERT_TRUE(ksvtest::IsLogTimestamp(now)) << now;
    // The seconds part is UTC: it matches gmtime of a moment around the call.
    auto utc = [](std::time_t t) {
        char text[32];
        std::tm fields{};
        gmtime_r(&t, &fields);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
        return std::string(text);
    };
    std::string const seconds = now.substr(0, 19);
    EXPECT_TRUE(seconds == utc(before) || seconds == utc(after)) << now;
}

}  // namespace
