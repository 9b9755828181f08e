/*
 * Checks the shell helpers. Text from shell_quote is run through launch_bash_command and
 * parse_bash_command_output to show that it arrives as one literal word. is_host_name is checked
 * against label and whole-name length limits and against forbidden characters.
 */
#include "wrapper/NativeTool.hpp"
#include "wrapper/Shell.hpp"

#include <gtest/gtest.h>

namespace {

// Whatever the text, the shell sees exactly one word with exactly that text.
TEST(Shell, QuotedTextReachesTheCommandUnchanged) {
    const std::string hostile[] = {
        "",
        "plain.example",
        "it's",
        "'",
        "''",
        "a'; touch /tmp/hv-shell-pwned; '",
        "`touch /tmp/hv-shell-pwned`",
        "$(touch /tmp/hv-shell-pwned)",
        "a;id",
        "a\nid",
        "a b\tc",
        "$HOME \\ \" * ?",
        "-n",
    };
    for (const auto& text : hostile) {
        Network_tools::pipe_registry registry;
        int status = -1;
        // printf repeats its format for each argument, so one exact word prints its text and a
        // single bar, while a split word would print extra bars.
        std::string command = "printf '%s|' " + Network_tools::shell_quote(text) + " 2>&1";
        std::string out =
            Network_tools::parse_bash_command_output(Network_tools::launch_bash_command(command, registry), status);
        EXPECT_EQ(out, text + "|") << command;
        EXPECT_EQ(status, 0);
    }
    // Each injection attempt would create this file, so its absence shows that none of them ran.
    EXPECT_NE(access("/tmp/hv-shell-pwned", F_OK), 0);
    EXPECT_EQ(Network_tools::shell_quote("it's"), "'it'\\''s'");
}

TEST(Shell, HostNames) {
    struct Case {
        std::string text;
        bool ok;
    } const cases[] = {
        {"example.test", true},
        {"example.test.", true},
        {"_dns._udp.example.test", true},
        {"a-b.c", true},
        {"localhost", true},
        {"", false},
        {".", false},
        {"a..b", false},
        {".a", false},
        {"a b", false},
        {"a;id", false},
        {"$(id)", false},
        {"a'b", false},
        {std::string(64, 'a') + ".test", false},
        {std::string(63, 'a') + ".test", true},
        {std::string(254, 'a'), false},
        // Labels of 63, 63, 63 and 61 or 62 characters: only the whole name's length decides.
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'), true},
        {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'), false},
    };
    // Labels may be up to 63 characters and the whole name up to 253. 63+1+63+1+63+1+61 makes 253
    // and passes; one more d makes 254 and fails.
    for (const auto& c : cases) {
        EXPECT_EQ(Network_tools::is_host_name(c.text), c.ok) << c.text;
    }
}

}  // namespace
