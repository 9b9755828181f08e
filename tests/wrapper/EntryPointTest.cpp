#include "blackbox/Sandbox.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>
#include <regex>

namespace {

const std::string program = std::string(HV_TEST_BIN_DIR) + "/wrapper_program";
const std::string skeleton_with_echo =
    R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],)"
    R"("OtherData":{"test.request":"echoed"}}],"OtherData":{}})";

hvtest::RunResult run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
    hvtest::RunOptions options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stdin_text = std::move(input);
    return hvtest::run_plain(options);
}

TEST(EntryPoint, StatusesAndStreamsOfEachExit) {
    const std::string log_prefix = "\\[ERROR\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - ";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err_pattern;
    } const cases[] = {
        {{"-h"}, 0, "Usage:\nTest [-h]\n", ""},
        {{"-V"}, 0, "Test 0.0.0.1\n", ""},
        {{"-r", "{\"a\":1}"}, 0, "{\"a\":1}", ""},
        {{"-r", ""}, 0, "", ""},
        {{"-x", "1007"}, 1, "", log_prefix + "Plain failure\n"},
        {{"-j", "3"},
         1,
         R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],)"
         R"("OtherData":{"common.results.error-code":"test.results.error.failed"}}],"OtherData":{}})",
         log_prefix + "Failure with document \\(test.results.error.failed\\)\n"},
        // A framework error that escaped conversion is a failure, never help text.
        {{"-z"}, 1, "", log_prefix + "Port is not integer\n"},
        {{"-f"}, 1, "", "Fatal error: Something is missing \\(test.results.error.missing\\)\n"},
        {{"-i"}, 1, "", "Internal error: Parsing error. Unexpected line\n"},
        {{"-s"}, 1, "", "Caught exception: unexpected\n"},
        {{"-c", "printf 'tool says hi'"}, 0, "tool says hi", ""},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        std::string label = c.args.front();
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err_pattern))) << label << ": " << r.err;
    }
}

TEST(EntryPoint, StdinDocumentIsRunAndPrintedWithoutNewline) {
    auto r = run({}, std::string(R"({"Capabilities":{"test.count":2},"Settings":{"DebugModeOn":false}})"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, skeleton_with_echo);
    EXPECT_EQ(r.err, "");
}

// A long line that is all there at once (a file) is read whole within the limit. 8 MB: its read
// first touches the line's memory, which takes about 1 s pinned to two cores beside 16 busy loops
// (StdinLine.LongLineTakesTimeInProportionToItsLength holds the read to a time in proportion to
// the line, on a longer one and without the limit).
TEST(EntryPoint, LongStdinLineIsReadWhole) {
    hvtest::TempDir dir;
    const std::string input = dir.file("input.json");
    {
        std::ofstream out(input, std::ios::binary);
        out << R"({"Capabilities":{"test.count":2},"Settings":{"DebugModeOn":false},"pad":")"
            << std::string(8 * 1024 * 1024, 'x') << "\"}\n";
        ASSERT_TRUE(out.good());
    }
    hvtest::RunOptions options;
    options.argv = {"/bin/sh", "-c", "exec \"$0\" <\"$1\"", program, input};
    const auto r = hvtest::run_plain(options);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
    EXPECT_EQ(r.out, skeleton_with_echo);
    EXPECT_EQ(r.err, "");
}

// A text for a standard output that takes nothing is a failure that says so.
TEST(EntryPoint, LostOutputIsAFailure) {
    struct Case {
        std::string redirection;
        std::string err;
    } const cases[] = {
        {">/dev/full", "Fatal error: Cannot write to standard output: 28 - No space left on device\n"},
        {">&-", "Fatal error: Cannot write to standard output: 9 - Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        hvtest::RunOptions options;
        options.argv = {"/bin/sh", "-c", "exec \"$0\" -r '{\"a\":1}' " + c.redirection, program};
        const auto r = hvtest::run_plain(options);
        EXPECT_EQ(r.status, 1) << c.redirection;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(EntryPoint, SilentStdinTimesOutAfterFiveSeconds) {
    hvtest::RunOptions options;
    options.argv = {program};
    options.keep_stdin_open = true;
    auto r = hvtest::run_plain(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal error: Timeout on receiving STDIN input\n");
    EXPECT_GE(r.elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(r.elapsed, hvtest::hang_limit(std::chrono::seconds(5)));
}

// `text` in `parts` feeds of about equal size, each after `pause`.
std::vector<hvtest::StdinFeed> trickled(const std::string& text, std::size_t parts, std::chrono::milliseconds pause) {
    std::vector<hvtest::StdinFeed> feeds;
    const std::size_t size = (text.size() + parts - 1) / parts;
    for (std::size_t at = 0; at < text.size(); at += size) {
        feeds.push_back({pause, text.substr(at, size)});
    }
    return feeds;
}

TEST(EntryPoint, StdinTimingCases) {
    using std::chrono::milliseconds;
    // Upper bounds only catch hangs: what the program read shows whether it waited for the
    // input or for its time limit.
    const int hang = static_cast<int>(hvtest::hang_limit(std::chrono::seconds(5)).count());
    struct Case {
        std::string label;
        std::vector<hvtest::StdinFeed> feeds;
        bool stays_open;
        int status;
        std::string out, err;
        int min_ms;
    } const cases[] = {
        {"a line that arrives late but in time is read",
         {{milliseconds(500), "{\"Capabilities\":{},\"Settings\":{}}\n"}}, false, 0, skeleton_with_echo, "", 450},
        // The whole read is bounded, not only its first byte.
        {"half a line and then silence", {{milliseconds(0), "{\"Capabilities\":"}}, true, 1, "",
         "Fatal error: Timeout on receiving STDIN input\n", 4900},
        // Bytes that keep coming do not extend the bound: a line trickled over six seconds.
        {"a line trickled over six seconds", trickled(R"({"Capabilities":{},"Settings":{}})" "\n", 12, milliseconds(500)),
         false, 1, "", "Fatal error: Timeout on receiving STDIN input\n", 4900},
        {"hang-up without a line", {{milliseconds(500), ""}}, false, 1, "", "Fatal error: The document is empty.\n", 450},
        {"/dev/null", {}, false, 1, "", "Fatal error: The document is empty.\n", 0},
    };
    for (const auto& c : cases) {
        hvtest::RunOptions options;
        options.argv = {program};
        options.stdin_feeds = c.feeds;
        options.keep_stdin_open = c.stays_open;
        auto r = hvtest::run_plain(options);
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_GE(r.elapsed.count(), c.min_ms) << c.label;
        EXPECT_LT(r.elapsed.count(), hang) << c.label;
    }
}

TEST(EntryPoint, SigtermDuringANativeToolStopsIt) {
    hvtest::TempDir dir;
    const std::string running = dir.file("running");
    // Started through the shell, and directly.
    for (const std::string& command :
         {": >" + running + "; sleep 300", "/bin/sh -c ': >" + running + "; sleep 300'"}) {
        ::unlink(running.c_str());
        hvtest::RunOptions options;
        options.argv = {program, "-c", command};
        options.signal_when = hvtest::SignalWhen::file_exists(SIGTERM, running);
        auto r = hvtest::run_plain(options);
        EXPECT_FALSE(r.timed_out) << command;
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(r.err, "Terminated\n") << command;
    }
}

}  // namespace
