/*
 * Runs the ksv_command_probe program as a child process, so the command parses a real argv and a
 * real standard input rather than canned values. RunProbe adds the given arguments after the
 * program path and can feed one stdin line. It checks that the child neither timed out nor exited
 * with a non-zero status, then returns the child's standard output ("OK ...", "HELP..." or "ERROR
 * ..."). The cases show that the argument count alone picks the input source.
 */
#include "ChildProcess.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

std::string RunProbe(std::vector<std::string> arguments, std::optional<std::string> stdinLine = std::nullopt) {
    ksvtest::ChildOptions options;
    // argv[0] is the program path, so an empty arguments list gives argc 1, and that case reads
    // JSON from stdin.
    options.argv = {ksvtest::TestProgram("ksv_command_probe")};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    if (stdinLine) {
        // The line is fed at once (0ms). With no feed, the probe's stdin read fails, as the last
        // case expects.
        options.feeds = std::vector<ksvtest::Feed>{{0ms, *stdinLine}};
    }
    ksvtest::ChildResult result = ksvtest::RunChild(options);
    EXPECT_FALSE(result.timedOut);
    // The probe catches its own exceptions and returns 0, so a non-zero status here means the
    // child failed some other way.
    EXPECT_EQ(result.status, 0);
    return result.out;
}

// The program's own argv and stdin, in a real process: no argument means stdin JSON, any
// argument (even one that is not an option) means the command line.
TEST(KsvCommandProcess, ReadsTheRealCommandLineOrStandardInput) {
    // The line sets all four datakeys of the program-like options, so the full-stdin case returns
    // every value.
    std::string const line =
        R"({"Capabilities":{"test.common.url":"hv-ntp://h"},"Settings":{"Timeout":7,"DebugModeOn":true,"DataDirectory":"/d"}})";
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> stdinLine;
        std::string expected;
    } const cases[] = {
        {{"-u", "hv-ntp://h", "--timeout", "7"}, std::nullopt, "OK d=false;h=false;t=7;u=hv-ntp://h"},
        {{"--url=x", "-d", "extra-word"}, std::nullopt, "OK d=true;h=false;u=x"},
        {{"not-an-option"}, line + "\n", "ERROR Expected option(-u) is not provided."},
        {{"-t", "-3", "-u", "x"}, std::nullopt, "ERROR Incorrect input provided for option: -t. Input validation failed for value: -3"},
        {{"-q"}, std::nullopt, "ERROR Unknown flag provided: q"},
        {{}, line + "\n", "OK D=/d;d=true;t=7;u=hv-ntp://h"},
        // The data directory is required in JSON input only.
        {{}, R"({"Capabilities":{"test.common.url":"x"}})", "ERROR Expected option(-D) is not provided."},
        {{}, "not json\n", "ERROR Invalid JSON input provided. Failed to parse the input string."},
        {{}, "\n", "ERROR Empty string provided when a serialized Json was required."},
        {{}, "", "ERROR Unable to read test input. Error occurred while reading input from stdin."},
        {{}, std::nullopt, "ERROR Unable to read test input. Error while reading input from stdin. read: "},
    };
    for (auto const& c : cases) {
        // The "not-an-option" case also feeds a full JSON line but still reports -u as missing:
        // once there is any argument, stdin is not used.
        EXPECT_EQ(RunProbe(c.arguments, c.stdinLine), c.expected) << (c.arguments.empty() ? "(stdin)" : c.arguments[0]);
    }
}

TEST(KsvCommandProcess, HelpStandsAloneWhateverElseIsMissing) {
    std::string const out = RunProbe({"--help"});
    // rfind with position 0 matches only at the start, so this checks that the output begins with
    // this text.
    EXPECT_EQ(out.rfind("HELP\nCommand Name: probe\n", 0), 0u) << out;
    EXPECT_NE(out.find("\nFlags: -D, --data-directory\nDatakey: /Settings/DataDirectory\n"), std::string::npos) << out;
}

}  // namespace
