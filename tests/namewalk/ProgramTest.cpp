// The namewalk program as a process, in its own namespaces, with fake native tools.
#include "blackbox/Require.hpp"
#include "blackbox/Sandbox.hpp"

#include <gtest/gtest.h>

namespace {

using hvtest::Sandbox;

// Absolute path of the built program; HV_BIN_DIR comes from the build, and every run below starts
// this binary inside the sandbox.
const std::string namewalk = std::string(HV_BIN_DIR) + "/namewalk";

// The file is read again on each call, and the expected help is its exact bytes, so any change to
// the printed help must be made in the fixture too.
std::string help_text() { return hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/namewalk/help.txt"); }

// Options are taken in order and help ends the parsing. Arguments after -h or --help are never
// checked, even an out-of-range "-r 9" or a "-z". The same "-r 9" placed before -h fails first.
TEST(NamewalkProgram, HelpIsPrintedWithStatusZero) {
    REQUIRE_SANDBOX();
    Sandbox box;
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {namewalk, "-h"}, {namewalk, "-j", "--help", "-z"}, {namewalk, "-h", "-r", "9"}}) {
        auto r = box.run(argv);
        // Streaming argv[1] labels which of the three command lines failed.
        EXPECT_EQ(r.status, 0) << argv[1];
        EXPECT_EQ(r.out, help_text()) << argv[1];
        EXPECT_EQ(r.err, "") << argv[1];
    }
    auto r = box.run({namewalk, "-r", "9", "-h"});
    // Tries is capped at 5, so 9 is refused before -h is reached and nothing is printed on
    // standard output.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal error: Tries of 9 over the limit of 5 (hv-dns.results.error.out-of-bounds-argument)\n");
}

TEST(NamewalkProgram, VersionAsksTheThreeTools) {
    REQUIRE_SANDBOX();
    Sandbox box;
    // Each fake tool gets a list of scripted outputs with exit statuses. The returned handle is
    // what calls() takes to read back the arguments the tool received.
    const int dig = box.add_fake_tool("/opt/Halvorn/Tools/bind/HV_dig", {{"DiG 9.18.49-1-Debian\n", 0}});
    const int delv = box.add_fake_tool("/opt/Halvorn/Tools/bind/HV_delv", {{"delv 9.18.49-1-Debian\n", 0}});
    const int trace = box.add_fake_tool("/opt/Halvorn/Tools/traceroute/HV_traceroute",
                                        {{"HV_traceroute version 2.1.0 (test build)\n", 0}});
    auto r = box.run({namewalk, "-V"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the version token is kept from each reply: "DiG 9.18.49-1-Debian" gives
    // "9.18.49-1-Debian" and "HV_traceroute version 2.1.0 (test build)" gives "2.1.0".
    EXPECT_EQ(r.out,
              "Namewalk wrapper 1.16.7.2 for Linux\n"
              "HV_dig version: 9.18.49-1-Debian\n"
              "HV_delv version: 9.18.49-1-Debian\n"
              "HV_traceroute version: 2.1.0\n");
    EXPECT_EQ(r.err, "");
    // Each tool is run exactly once, dig and delv with -v and traceroute with --version.
    EXPECT_EQ(box.calls(dig), (std::vector<hvtest::Argv>{{"-v"}}));
    EXPECT_EQ(box.calls(delv), (std::vector<hvtest::Argv>{{"-v"}}));
    EXPECT_EQ(box.calls(trace), (std::vector<hvtest::Argv>{{"--version"}}));

    // A sandbox with no fake tools still answers with status 0, and each missing tool reads N/A.
    Sandbox empty;
    r = empty.run({namewalk, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Namewalk wrapper 1.16.7.2 for Linux\nHV_dig version: N/A\nHV_delv version: N/A\n"
              "HV_traceroute version: N/A\n");

    // The version builds a ping from the probe settings: one the ping refuses is an error.
    r = box.run({namewalk, "-l", "20", "-V"});
    // A TTL of 20 is under the minimum of 32, so the run fails before any tool is asked.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fatal error: TTL of 20 under the limit of 32 (hv-dns.results.error.out-of-bounds-argument)\n");
    // The count stays at the one call from the first run in this box, which shows the failing run
    // called no tool.
    EXPECT_EQ(box.calls(dig).size(), 1u);
}

// Input errors end the process with status 1, nothing on standard output and the message
// with its key as the last line of standard error; no tool runs.
TEST(NamewalkProgram, InputErrors) {
    REQUIRE_SANDBOX();
    Sandbox box;
    const int dig = box.add_fake_tool("/opt/Halvorn/Tools/bind/HV_dig", {{"", 0}});
    // Each case holds the arguments after the program name, an optional input text handed to run
    // (JSON with Capabilities and Settings), and the expected standard error.
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> input;
        std::string err;  // the whole of standard error, or its last line after "..."
    } const cases[] = {
        {{"-r", "x", "example.test"}, std::nullopt,
         "Fatal error: Option -r argument is invalid (hv-dns.results.error.out-of-bounds-argument)\n"},
        {{"-t", "a;id", "example.test"}, std::nullopt,
         "Fatal error: Invalid query type: a;id (hv-dns.results.error.wrong-argument-value)\n"},
        {{"-6"}, std::nullopt, "Fatal error: Missing host (hv-dns.results.error.missing-host)\n"},
        {{"a.test", "b.test"}, std::nullopt, "Fatal error: Duplicate host (hv-dns.results.error.duplicate-host)\n"},
        {{}, R"({"Capabilities":{},"Settings":{}})", "Fatal error: Missing Host (hv-dns.results.error.missing-host)\n"},
        {{}, R"({"Capabilities":{},"Settings":{"Tries":"3"}})",
         "Fatal error: Setting Tries is supposed to be Int and not String (hv-dns.results.error.wrong-argument-value)\n"},
        {{}, R"({"Capabilities":{"test.common.url":"hv-ping://example.test"},"Settings":{}})",
         "...Fatal error: Invalid scheme [hv-ping] in url [hv-ping://example.test] "
         "(hv-dns.results.error.wrong-argument-value)\n"},
        {{}, R"x({"Capabilities":{"hv-dns.test.query-type":"$(id)","test.common.url":"hv-dns-nwk://x.test"},)x"
             R"("Settings":{}})",
         "...Fatal error: Invalid query type: $(id) (hv-dns.results.error.wrong-argument-value)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{namewalk};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        // One box serves every case, so the dig call log gathers all of them for the final check.
        const auto r = box.run(argv, c.input);
        SCOPED_TRACE(c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // With position 0, rfind can only match at the start, which makes this a prefix test for
        // the "..." form; earlier lines of standard error are not compared.
        if (c.err.rfind("...", 0) == 0) {
            const std::string last = c.err.substr(3);
            ASSERT_GE(r.err.size(), last.size());
            EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
            // The first "Fatal error" must be where the last line starts, so no other fatal
            // message comes before the expected one.
            EXPECT_EQ(r.err.find("Fatal error"), r.err.size() - last.size()) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
    EXPECT_TRUE(box.calls(dig).empty());
}

}  // namespace

namespace {

// Reads a file given by its path relative to the fixtures directory.
std::string fixture(const std::string& path) { return hvtest::read_file(std::string(HV_FIXTURES_DIR) + "/" + path); }

// A failure that reaches the walk with the framework's code 0 (glue whose address does not
// parse) is recorded as the internal error next to its details: code 0 reads "none", as if
// nothing had failed.
TEST(NamewalkProgram, FrameworkFailuresAreRecordedAsInternalErrors) {
    REQUIRE_SANDBOX();
    Sandbox box;
    std::string referral = fixture("dig/walk-referral.txt");
    const std::string glue = "IN\tA\t127.0.3.2";
    // The check must come first: replace with npos as its position would throw instead of failing
    // the test.
    ASSERT_NE(referral.find(glue), std::string::npos);
    // 256 is out of range for an IPv4 octet, so this glue address cannot be parsed.
    referral.replace(referral.find(glue), glue.size(), "IN\tA\t127.0.3.256");
    // The fake dig replies in this order, one reply per call: the root servers, then the top-level
    // servers, then the referral.
    box.add_fake_tool("/opt/Halvorn/Tools/bind/HV_dig",
                      {{fixture("dig/walk-root-ns.txt"), 0}, {fixture("dig/walk-tld-ns.txt"), 0}, {referral, 0}});
    const auto r = box.run({namewalk, "-j", "-t", "a", "www.example.test"});
    // The bad glue is recorded in the results, and the run still ends with status 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(R"("common.results.error-code":"hv-dns.results.error.internal-error","common.results.error-details":")"),
              std::string::npos)
        << r.out;
    // The details carry the address parser's own text.
    EXPECT_NE(r.out.find("Network_tools::IP::Address()"), std::string::npos) << r.out;
    // No record closes with the none code, so the failure is not written out as a success.
    EXPECT_EQ(r.out.find("\"hv-dns.results.error.none\"},"), std::string::npos) << r.out;
}

}  // namespace
