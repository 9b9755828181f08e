// The wrapper-family programs under an address-space limit (as a test node's agent may set one)
// with an input far larger than the limit lets them hold: memory runs out while the document is
// parsed or written, and the program ends through its error path, never by a crash. Built and run
// with the optimised programs only: the sanitizers' shadow memory needs more address space than
// any of these limits.

#include "blackbox/Programs.hpp"
#include "blackbox/Require.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using hvtest::RunResult;
using hvtest::Program;
using hvtest::dig_tool;
using hvtest::programs;
using hvtest::path_of;
using hvtest::document;
using hvtest::expect_nothing_or_one_document;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define REQUIRE_NO_SANITIZER() GTEST_SKIP() << "an address-space limit leaves a sanitizer no room"
#else
#define REQUIRE_NO_SANITIZER() static_cast<void>(0)
#endif

// Address-space limits (KiB) as a test node's agent may set one, each far too small for the
// long line below.
const std::vector<std::string> memory_limits = {"102400", "133120", "204800"};

// `argv` started under the address-space limit; its standard input read from `input_file` when
// one is given.
std::vector<std::string> under_limit(const std::string& limit, const std::vector<std::string>& argv,
                                     const std::string& input_file = "") {
    std::vector<std::string> command = {"/bin/sh", "-c",
                                        "ulimit -v " + limit + "; exec \"$@\"" +
                                            (input_file.empty() ? "" : " <\"$0\""),
                                        input_file.empty() ? "sh" : input_file};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// A run that had no memory for its input: no crash report; status 1 with one of the entry
// point's error lines last on standard error, or, when the memory sufficed after all, status 0
// with its document.
void expect_ended_cleanly(const RunResult& r, const std::string& what) {
    const std::string err_tail = r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    EXPECT_FALSE(r.timed_out) << what;
    for (const char* crash : {"Segmentation fault", "Aborted"}) {
        EXPECT_EQ(r.err.find(crash), std::string::npos) << what << ":\n" << err_tail;
    }
    expect_nothing_or_one_document(r.out, what);
    if (r.status == 0) {
        EXPECT_FALSE(r.out.empty()) << what << ": status 0 without a document";
        return;
    }
    EXPECT_EQ(r.status, 1) << what << ":\n" << err_tail;
    std::string last;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        last = line.empty() ? last : line;
    }
    const bool error_line = last.rfind("Caught exception: ", 0) == 0 || last.rfind("Fatal error: ", 0) == 0 ||
                            last.rfind("Internal error: ", 0) == 0;
    EXPECT_TRUE(error_line) << what << ": the last line is no error line:\n" << err_tail;
}

const std::string long_string = std::string(64 << 20, 'a');

// A 64 MiB string in a setting, read under an address-space limit that cannot hold it a few
// times over: the program ends through its error path, never by a crash. Read from a pipe, the
// line itself may be what runs out of memory as it grows; read from a file, the line is read
// into room made for it at once, and the parse is what runs out.
TEST(MemoryLimit, LongLineWithoutMemoryForItEndsInAnError) {
    REQUIRE_SANDBOX();
    REQUIRE_NO_SANITIZER();
    for (const Program& p : programs) {
        if (p.name == "tickwright" || p.name == "portwright") {
            continue;  // their own input reader, covered by their own tests
        }
        const std::string input = document(p, "long", R"("Long":")" + long_string + R"(")");
        for (const std::string& limit : memory_limits) {
            for (const bool from_file : {false, true}) {
                const std::string what =
                    p.name + " under ulimit -v " + limit + (from_file ? ", input from a file" : ", input from a pipe");
                hvtest::Sandbox box;
                box.add_fake_tool(*p.tool, {{"", 1}});
                hvtest::RunOptions options;
                if (from_file) {
                    options.argv = under_limit(limit, {path_of(p)}, box.write_file("input.json", input));
                } else {
                    options.argv = under_limit(limit, {path_of(p)});
                    options.stdin_text = input;
                }
                options.timeout = hvtest::hang_limit(30s);
                const RunResult r = box.run(options);
                EXPECT_EQ(r.status, 1) << what;
                expect_ended_cleanly(r, what);
            }
        }
    }
}

// A long URL that dig echoes into its document: parsing fits under the limit, and the text of
// the document is what runs out of memory.
TEST(MemoryLimit, LongUrlEchoedWithoutMemoryForTheDocumentEndsInAnError) {
    REQUIRE_SANDBOX();
    REQUIRE_NO_SANITIZER();
    const std::string limit = "409600";
    hvtest::Sandbox box;
    box.add_fake_tool(dig_tool, {{hvtest::fixture("dig/noerror-server.txt"), 0}});
    hvtest::RunOptions options;
    options.argv = under_limit(limit, {std::string(HV_BIN_DIR) + "/dig"});
    options.stdin_text = R"({"Capabilities":{"test.common.url":"hv-dns-direct://example.test/)" + long_string +
                         R"(","hv-dns.test.query-type":"A","hv-dns.test.server":"127.0.0.1"},"Settings":{}})" + "\n";
    options.timeout = hvtest::hang_limit(30s);
    expect_ended_cleanly(box.run(options), "dig with a long URL");
}

}  // namespace
