/*
 * Checks the stream handlers two ways: in-process, and by running the ksv_stdin_probe program as a
 * child. In-process, the output handler from StreamOutputHandlerFactory must write text unchanged
 * and throw XInputOutputError once its stream has failed, a null stream must be refused, the input
 * factory must yield a StdinInputHandler, and out-of-range timeouts must be rejected. For real
 * standard input, Probe builds the child's argv and ksvtest::RunChild runs it with timed feeds.
 * RunProbe then splits the child's two-line report into a ProbeReport.
 */
#include "ChildProcess.hpp"
#include "ksvlibrary/IoHandler/OstreamOutputHandler.hpp"
#include "ksvlibrary/IoHandler/StdinInputHandler.hpp"
#include "ksvlibrary/IoHandler/StreamInputHandlerFactory.hpp"
#include "ksvlibrary/IoHandler/StreamOutputHandlerFactory.hpp"
#include "ksvlibrary/IoHandler/XInputOutputError.hpp"
#include "ksvlibrary/XBrokenInvariantsError.hpp"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace KsvLibrary::IoHandler;
using namespace std::chrono_literals;

// Empty writes add nothing, so "x", "y" and "" leave exactly "xy". After failbit is set, the empty
// write is expected to throw as well as the non-empty one.
TEST(KsvOutputHandler, WritesExactlyAndReportsAFailedStream) {
    std::ostringstream stream;
    std::shared_ptr<IStreamOutputHandler> handler;
    StreamOutputHandlerFactory().Create(&stream, handler);
    ASSERT_TRUE(handler);
    handler->WriteOutput("x");
    handler->WriteOutput("y");
    handler->WriteOutput("");
    EXPECT_EQ(stream.str(), "xy");

    stream.setstate(std::ios_base::failbit);
    for (std::string text : {"z", ""}) {
        try {
            handler->WriteOutput(text);
            ADD_FAILURE() << "write to a failed stream passed";
        } catch (XInputOutputError const& error) {
            EXPECT_STREQ(error.what(), "Failure while writing to output stream.");
        }
    }
}

// Create takes the handler by reference. On nullptr it must throw before assigning, so the handler
// still points at the same object afterwards.
TEST(KsvOutputHandler, NullStreamIsRefusedAndLeavesTheOutputAlone) {
    std::ostringstream stream;
    std::shared_ptr<IStreamOutputHandler> handler = std::make_shared<OstreamOutputHandler>(&stream);
    auto const before = handler.get();
    try {
        StreamOutputHandlerFactory().Create(nullptr, handler);
        ADD_FAILURE();
    } catch (KsvLibrary::XBrokenInvariantsError const& error) {
        EXPECT_STREQ(error.what(), "Null outputstream provided.");
    }
    EXPECT_EQ(handler.get(), before);
}

TEST(KsvInputHandler, FactoryMakesAStdinReader) {
    std::shared_ptr<IStreamInputHandler> handler;
    StreamInputHandlerFactory().Create(handler);
    EXPECT_TRUE(std::dynamic_pointer_cast<StdinInputHandler>(handler));
}

// Zero and negative values are refused. So is 2147483648, one past the largest 32-bit int
// (2147483647), which makes the accepted range 1 to 2147483647 ms. The message repeats the value
// as given.
TEST(KsvInputHandler, RefusesTimeoutsOutsideThePositiveIntRange) {
    StdinInputHandler handler;
    for (long long ms : {0LL, -5LL, 2147483648LL}) {
        try {
            handler.ReadInput(std::chrono::milliseconds(ms));
            ADD_FAILURE() << ms;
        } catch (XInputOutputError const& error) {
            EXPECT_EQ(std::string(error.what()), "Invalid timeout value provided: " + std::to_string(ms));
        }
    }
}

// elapsedMs stays -1 when the child's output could not be split into its two lines.
struct ProbeReport {
    std::string text;  // "LINE:..." or "ERROR:..."
    long elapsedMs = -1;
};

// The probe prints its report and then the elapsed time, each ending in '\n'. Searching backwards
// from size-2 skips the final newline and finds the one between them. For example, in
// "LINE:abc\n12\n" (size 12) the search starts at index 10 and finds '\n' at 8, giving text
// "LINE:abc" and elapsed 12.
ProbeReport RunProbe(ksvtest::ChildOptions options) {
    ksvtest::ChildResult result = ksvtest::RunChild(options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0);
    ProbeReport report;
    auto lastBreak = result.out.rfind('\n', result.out.size() - 2);
    if (result.out.size() < 2 || lastBreak == std::string::npos) {
        ADD_FAILURE() << "unexpected probe output: " << result.out;
        return report;
    }
    report.text = result.out.substr(0, lastBreak);
    report.elapsedMs = std::stol(result.out.substr(lastBreak + 1));
    return report;
}

// The optional mode is passed through as the probe's third argument, "closed" or "file=<path>". An
// empty mode adds nothing.
std::vector<std::string> Probe(std::string const& timeoutMs, std::string const& mode = "") {
    std::vector<std::string> argv{ksvtest::TestProgram("ksv_stdin_probe"), timeoutMs};
    if (!mode.empty()) {
        argv.push_back(mode);
    }
    return argv;
}

// Standard input from real pipes, files and a closed descriptor, each read bounded in time.
// A read that must succeed gets a time limit it never comes near; one that must time out
// gets a short one, and the input goes on arriving long after it.
TEST(KsvInputHandler, ReadsTheFirstLineOfRealStandardInput) {
    std::string const ample = std::to_string(hvtest::hang_limit(std::chrono::seconds(1)).count());
    // Bytes every 150 ms, the line ending only after 6 s: a limit that each new byte
    // restarted would never be reached.
    std::vector<ksvtest::Feed> trickle{{0ms, "a"}};
    // "a" goes out at once, then 40 "b" bytes and the newline follow, 150 ms apart. That is 41
    // gaps, 6150 ms in total, far past the 400 ms limit of its case, while no single gap exceeds
    // 150 ms.
    for (int i = 0; i < 40; ++i) {
        trickle.push_back({150ms, "b"});
    }
    trickle.push_back({150ms, "\n"});
    // Opening and at once closing an ofstream leaves a zero-length file, which the "empty file"
    // case puts on the child's standard input.
    std::string const emptyFile = testing::TempDir() + "ksv_empty_stdin";
    std::ofstream(emptyFile).close();
    using Feeds = std::vector<ksvtest::Feed>;
    // closeAfter becomes closeStdinAfterFeeds. Each time-out case keeps it false, so end of input
    // cannot end the read before the limit does.
    struct Case {
        std::string name;
        std::vector<std::string> argv;
        std::optional<Feeds> feeds;
        bool closeAfter;
        std::string expected;
    } const cases[] = {
        {"two lines", Probe(ample), Feeds{{0ms, "abc\ndef\n"}}, true, "LINE:abc"},
        {"last line without newline", Probe(ample), Feeds{{0ms, "abc"}}, true, "LINE:abc"},
        {"leading newline", Probe(ample), Feeds{{0ms, "\nabc\n"}}, true, "LINE:"},
        {"newline arrives later", Probe(ample), Feeds{{0ms, "{\"a\":"}, {300ms, "1}\nrest"}}, false, "LINE:{\"a\":1}"},
        {"writer closed without writing", Probe(ample), Feeds{}, true, "ERROR:Error occurred while reading input from stdin."},
        {"closed descriptor", Probe(ample, "closed"), std::nullopt, true,
         "ERROR:Error occurred while reading input from stdin."},
        {"null device", Probe(ample), std::nullopt, true, "ERROR:Error while reading input from stdin. read: "},
        {"empty file", Probe(ample, "file=" + emptyFile), std::nullopt, true,
         "ERROR:Error while reading input from stdin. read: "},
        // The whole read is bounded: a partial line and then silence ends at the time-out.
        {"partial line then silence", Probe("400"), Feeds{{0ms, "{\"Capabilities\""}}, false,
         "ERROR:Timed out while waiting for input from stdin."},
        {"bytes trickling past the time-out", Probe("400"), trickle, false,
         "ERROR:Timed out while waiting for input from stdin."},
    };
    for (auto const& c : cases) {
        ksvtest::ChildOptions options;
        options.argv = c.argv;
        options.feeds = c.feeds;
        options.closeStdinAfterFeeds = c.closeAfter;
        EXPECT_EQ(RunProbe(options).text, c.expected) << c.name;
    }
    std::remove(emptyFile.c_str());
}

// An empty feed list with standard input left open gives the reader neither data nor end of input,
// so only the 300 ms limit can end the read. The elapsed time must be at least 300 ms and below
// the hang_limit bound.
TEST(KsvInputHandler, SilentInputTimesOutAfterTheFullTimeout) {
    ksvtest::ChildOptions options;
    options.argv = Probe("300");
    options.feeds = std::vector<ksvtest::Feed>{};
    options.closeStdinAfterFeeds = false;
    ProbeReport report = RunProbe(options);
    EXPECT_EQ(report.text, "ERROR:Timed out while waiting for input from stdin.");
    EXPECT_GE(report.elapsedMs, 300);
    EXPECT_LT(report.elapsedMs, hvtest::hang_limit(std::chrono::milliseconds(300)).count());
}

// A line one byte over MaxLineBytes is refused with a message naming the limit. The second run
// shows a line of exactly MaxLineBytes is still accepted.
TEST(KsvInputHandler, OverlongLineIsRefused) {
    ksvtest::ChildOptions options;
    options.argv = Probe(std::to_string(hvtest::hang_limit(std::chrono::seconds(1)).count()));
    options.feeds = std::vector<ksvtest::Feed>{{0ms, std::string(StdinInputHandler::MaxLineBytes + 1, 'x') + "\n"}};
    EXPECT_EQ(RunProbe(options).text,
              "ERROR:Input from stdin exceeds the maximum line length of " +
                  std::to_string(StdinInputHandler::MaxLineBytes) + " bytes.");

    options.feeds = std::vector<ksvtest::Feed>{{0ms, std::string(StdinInputHandler::MaxLineBytes, 'y') + "\n"}};
    std::string const text = RunProbe(options).text;
    // "LINE:" is 5 characters, so a size of 5 + MaxLineBytes shows the whole line came back
    // without its newline.
    EXPECT_EQ(text.size(), 5 + StdinInputHandler::MaxLineBytes);
    EXPECT_EQ(text.substr(0, 6), "LINE:y");
}

}  // namespace
