// The dig program as a process, in its own namespaces, with fake native tools.
#include "blackbox/Require.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

using hvtest::Sandbox;

// The program under test comes from the build directory, while both native tools sit at fixed
// absolute paths that the sandbox fills with fakes per test.
const std::string dig = std::string(HV_BIN_DIR) + "/dig";
const std::string dig_tool = "/opt/Halvorn/Tools/bind/HV_dig";
const std::string delv_tool = "/opt/Halvorn/Tools/bind/HV_delv";

// Read anew on every call; the help text must match this fixture byte for byte.
std::string help_text() { return hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/dig/help.txt"); }

TEST(DigProgram, HelpIsPrintedWithStatusZero) {
    REQUIRE_SANDBOX();
    Sandbox box;
    // Help wins wherever it stands: `--help` between `-j` and `-l` still prints only the help
    // text, with status 0 and nothing on standard error.
    for (const auto& argv : std::vector<std::vector<std::string>>{{dig, "-h"}, {dig, "-j", "--help", "-l"}}) {
        auto r = box.run(argv);
        EXPECT_EQ(r.status, 0) << argv[1];
        EXPECT_EQ(r.out, help_text()) << argv[1];
        EXPECT_EQ(r.err, "") << argv[1];
    }
    // The port is checked before help is honoured, so 70000 (above 65535) ends the run with status
    // 1 and no help printed.
    auto r = box.run({dig, "-p", "70000", "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal error: Port 70000 over the limit of 65535 (hv-dns.results.error.out-of-bounds-argument)\n");
}

TEST(DigProgram, VersionAsksBothTools) {
    REQUIRE_SANDBOX();
    Sandbox box;
    // The returned index names this fake for `calls()`; each canned entry pairs the output with an
    // exit status.
    const int dig_fake = box.add_fake_tool(dig_tool, {{"DiG 9.18.49-1-Debian\n", 0}});
    // The expected output shows each line losing its first word ("second line" becomes "line"),
    // and delv's exit status 3 does not stop the version being printed.
    const int delv_fake = box.add_fake_tool(delv_tool, {{"delv 9.18.49-1-Debian\nsecond line\n", 3}});
    auto r = box.run({dig, "-V"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Dig wrapper 1.16.7.1 for Linux\n"
              "HV_dig version: 9.18.49-1-Debian\n"
              "HV_delv version: 9.18.49-1-Debian\nline\n");
    EXPECT_EQ(r.err, "");
    // Each tool is asked exactly once, with `-v` as its only argument.
    EXPECT_EQ(box.calls(dig_fake), (std::vector<hvtest::Argv>{{"-v"}}));
    EXPECT_EQ(box.calls(delv_fake), (std::vector<hvtest::Argv>{{"-v"}}));

    // With no tools installed at all, both versions read N/A and the status stays 0.
    Sandbox empty;
    r = empty.run({dig, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Dig wrapper 1.16.7.1 for Linux\nHV_dig version: N/A\nHV_delv version: N/A\n");
}

// Input that would reach the shell is refused before anything runs.
TEST(DigProgram, ShellTextInTheQueryTypeIsAWrongArgument) {
    REQUIRE_SANDBOX();
    Sandbox box;
    // Registered only so that `calls()` can prove the tool was never started.
    const int dig_fake = box.add_fake_tool(dig_tool, {{"", 0}});
    auto r = box.run({dig, "-t", "a;id", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal error: Option -t value is invalid (hv-dns.results.error.wrong-argument-value)\n");
    EXPECT_TRUE(box.calls(dig_fake).empty());

    // The same value given as JSON on standard input; the fatal line is searched for after a
    // newline because other text precedes it on standard error.
    r = box.run({dig}, std::string(R"({"Capabilities":{"hv-dns.test.query-type":"a;id"},"Settings":{}})"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\nFatal error: Invalid query type: a;id (hv-dns.results.error.wrong-argument-value)\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(box.calls(dig_fake).empty());
}

TEST(DigProgram, SettingErrorsEndTheRunAtOnce) {
    REQUIRE_SANDBOX();
    Sandbox box;
    // Timeout 400 is above the limit of 300; standard error holds only the fatal line, so nothing
    // ran or logged before the check.
    auto r = box.run({dig}, std::string(R"({"Capabilities":{},"Settings":{"Timeout":400}})"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal error: Timeout of 400 over the limit of 300 (hv-dns.results.error.out-of-bounds-argument)\n");
}

// The program prints the document of a failed query with status 0, that of a failed
// measurement with status 1, and asks the machine's name server by its address.
TEST(DigProgram, DocumentsAndStatuses) {
    REQUIRE_SANDBOX();
    const auto fixture = [](const std::string& name) {
        return hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/dig/" + name);
    };
    const auto document = [&](const std::string& name) {
        std::string text = fixture(name);
        // Drops the final newline of the saved file.
        text.pop_back();  // the saved document ends its line; the program prints none
        return text;
    };
    Sandbox box;
    box.set_resolv_conf("nameserver 127.0.0.53\n");
    const int tool = box.add_fake_tool(dig_tool, {{fixture("nxdomain.txt"), 0}});
    // The expected command shows the upper-case type and name reaching the tool in lower case,
    // after the fixed options `-u +comment +question -4 +cd +tries=1 +timeout=1.500`.
    auto r = box.run({dig, "-j", "-t", "A", "NX.example.test"});
    // NXDOMAIN is a result of the query, not a failure of the program, so the status is 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, document("nxdomain.json"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(box.calls(tool), (std::vector<hvtest::Argv>{{"-u", "+comment", "+question", "-4", "+cd", "+tries=1",
                                                           "+timeout=1.500", "@127.0.0.53", "-t", "a",
                                                           "nx.example.test"}}));

    Sandbox silent;
    // The fake prints a time-out and exits 9, which makes the measurement itself fail.
    silent.add_fake_tool(dig_tool, {{fixture("timeout.txt"), 9}});
    r = silent.run({dig, "-j", "-n", "127.0.9.9", "-t", "a", "www.example.test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, document("timeout.json"));
    // Standard error must hold exactly one log line: the level, two fields without spaces, then
    // the message with its error name.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(R"(^\[ERROR\] \S+ \S+ - Measurement timed out \(hv-dns\.results\.error\.timeout\)\n$)")))
        << r.err;
}

}  // namespace
