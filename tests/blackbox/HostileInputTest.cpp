// Every program against input meant to break it: standard-input documents nested deep, a
// megabyte long or holding bytes that are no UTF-8, a test id that would forge a log line,
// SIGTERM while a native tool runs, shell syntax in names that reach a native command line.
// Whatever comes in, a program ends by itself, in bounded time, with its documented status,
// and writes nothing or one well-formed document.

#include "blackbox/Programs.hpp"
#include "blackbox/Require.hpp"
#include "lab/transport/LoopbackNamespace.hpp"
#include "lab/transport/LoopbackPeers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/socket.h>

namespace {

using hvtest::RunResult;
using hvtest::Program;
using hvtest::dig_tool;
using hvtest::trace_tool;
using hvtest::programs;
using hvtest::path_of;
using hvtest::quoted;
using hvtest::document;
using hvtest::expect_nothing_or_one_document;
using namespace std::chrono_literals;

const std::string forged = "Fatal error: forged";

struct Case {
    std::string label;
    std::function<std::string(const Program&)> input;
};

const std::vector<Case> cases = {
    {"100000 nested arrays as the whole document",
     [](const Program&) { return std::string(100000, '[') + std::string(100000, ']') + "\n"; }},
    {"100000 nested arrays unclosed",
     [](const Program&) { return std::string(100000, '[') + "\n"; }},
    {"100000 nested objects in a setting",
     [](const Program& p) {
         std::string deep;
         for (int i = 0; i < 100000; ++i) {
             deep += R"({"a":)";
         }
         deep += "1" + std::string(100000, '}');
         return document(p, "hostile", R"("Nested":)" + deep);
     }},
    {"a test id of 1 MiB", [](const Program& p) { return document(p, std::string(1 << 20, 'A')); }},
    {"1 MiB of one line that is no JSON", [](const Program&) { return std::string(1 << 20, 'x') + "\n"; }},
    {"invalid UTF-8 in the test id",
     [](const Program& p) { return document(p, std::string("id-\xff\xfe-\xc0\x80-\xed\xa0\x80-\xf4\x90\x80\x80")); }},
    {"invalid UTF-8 in the URL",
     [](const Program& p) {
         std::string url = p.url;
         url.insert(url.find("://") + 3, "\xff\xc3(");
         return document(p, "hostile", "", url);
     }},
    {"a test id that forges a log line", [](const Program& p) { return document(p, "id\n" + forged + "\n"); }},
    {"a test id that forges a log line after a carriage return",
     [](const Program& p) { return document(p, "id\r\n" + forged); }},
};

// No line of standard error begins with the forged text.
void expect_no_forged_line(const std::string& err, const std::string& what) {
    bool forged_line = false;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line) && !forged_line;) {
        // A carriage return starts a line again on a terminal as a newline does.
        for (std::size_t start = 0; start != std::string::npos && !forged_line;) {
            forged_line = line.compare(start, forged.size(), forged) == 0;
            std::size_t cr = line.find('\r', start);
            start = cr == std::string::npos ? cr : cr + 1;
        }
    }
    EXPECT_FALSE(forged_line) << what << ": forged line in\n" << err.substr(0, 2000);
}

class HostileStdin : public testing::TestWithParam<Program> {};

TEST_P(HostileStdin, EndsCleanlyInBoundedTime) {
    REQUIRE_SANDBOX();
    const Program& p = GetParam();
    for (const auto& c : cases) {
        const std::string what = p.name + ", " + c.label;
        hvtest::Sandbox box;
        if (p.tool) {
            box.add_fake_tool(*p.tool, {{"", 1}});
        }
        hvtest::RunOptions options;
        options.argv = {path_of(p)};
        options.stdin_text = c.input(p);
        options.timeout = hvtest::hang_limit(10s);
        RunResult r = box.run(options);
        EXPECT_FALSE(r.timed_out) << what;
        EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n"
                                                    << r.err.substr(0, 2000);
        expect_nothing_or_one_document(r.out, what);
        expect_no_forged_line(r.err, what);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, HostileStdin, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<Program>& info) { return info.param.name; });

// SIGTERM while the native tool is still working: the wrapper says "Terminated", ends with
// status 1 and no document, and takes the tool down with it (the tool runs in a process group
// of its own, so nothing but the program itself stops it).
TEST(HostileInput, SigtermWhileTheToolRunsStopsTheTool) {
    REQUIRE_SANDBOX();
    struct Run {
        std::string program;
        std::string tool;
        std::vector<std::string> arguments;
    } const runs[] = {
        {"ping", trace_tool, {"-j", "-I", "192.0.2.1"}},
        {"dig", dig_tool, {"-j", "-t", "a", "example.test"}},
        {"namewalk", dig_tool, {"-j", "example.test"}},
        {"traceroute", trace_tool, {"-j", "-I", "192.0.2.1"}},
    };
    for (const auto& run : runs) {
        hvtest::Sandbox box;
        int tool = box.add_fake_tool(run.tool, {{"", 0, 300}});
        hvtest::RunOptions options;
        options.argv = {std::string(HV_BIN_DIR) + "/" + run.program};
        options.argv.insert(options.argv.end(), run.arguments.begin(), run.arguments.end());
        options.signal_when = hvtest::SignalWhen::file_exists(SIGTERM, box.calls_file(tool));
        options.timeout = hvtest::hang_limit(10s);
        RunResult r = box.run(options);
        EXPECT_FALSE(r.timed_out) << run.program;
        EXPECT_EQ(r.status, 1) << run.program;
        EXPECT_EQ(r.out, "") << run.program;
        EXPECT_TRUE(r.err.size() >= 11 && r.err.compare(r.err.size() - 11, 11, "Terminated\n") == 0)
            << run.program << ":\n" << r.err;
        EXPECT_FALSE(box.calls(tool).empty()) << run.program;
        EXPECT_EQ(box.left_behind(), std::vector<int>{}) << run.program << ": the tool outlived the program";
    }
}

// Shell syntax in a name is refused or reaches the tool as one word; it never runs.
TEST(HostileInput, ShellSyntaxInNamesRunsNothing) {
    REQUIRE_SANDBOX();
    struct Run {
        std::string program;
        std::string tool;
        std::vector<std::string> arguments;  // the hostile name comes last
        std::string name;                    // %m stands for the marker file's path
    } const runs[] = {
        {"namewalk", dig_tool, {"-j"}, "x;touch %m"},
        {"namewalk", dig_tool, {"-j"}, "x$(touch %m).test"},
        {"traceroute", trace_tool, {"-j", "-I"}, "$(touch %m)"},
        {"traceroute", trace_tool, {"-j", "-I"}, "`touch %m`;touch %m"},
    };
    for (const auto& run : runs) {
        hvtest::Sandbox box;
        int tool = box.add_fake_tool(run.tool, {{"", 1}});
        const std::string marker = box.dir() + "/pwned";
        std::string name = run.name;
        for (auto at = name.find("%m"); at != std::string::npos; at = name.find("%m")) {
            name.replace(at, 2, marker);
        }
        std::vector<std::string> argv = {std::string(HV_BIN_DIR) + "/" + run.program};
        argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
        argv.push_back(name);
        hvtest::RunOptions options;
        options.argv = argv;
        options.timeout = hvtest::hang_limit(10s);
        RunResult r = box.run(options);
        const std::string what = run.program + " " + name;
        EXPECT_FALSE(r.timed_out) << what;
        EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status;
        EXPECT_FALSE(std::filesystem::exists(marker)) << what << ": the shell ran the name";
        expect_nothing_or_one_document(r.out, what);
        // Each call the tool got carries the name whole, in one word.
        for (const auto& call : box.calls(tool)) {
            bool whole = false;
            for (const auto& word : call) {
                whole = whole || word.find(name) != std::string::npos;
            }
            EXPECT_TRUE(whole) << what << ": no argument holds the whole name";
        }
    }
}

// A name server whose zone transfer never ends: its start of authority, then one large TXT
// record after another, as long as the other side reads.
void StreamEndlessTransfer(int connection, int stop) {
    std::string query;
    char buffer[512];
    auto length = [&] { return (static_cast<unsigned char>(query[0]) << 8) | static_cast<unsigned char>(query[1]); };
    while (query.size() < 2 || query.size() < 2u + length()) {
        if (!hvtest::WaitReady(connection, POLLIN, stop)) {
            return;
        }
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        query.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string message = query.substr(2);
    std::size_t end = 12;
    while (end < message.size() && message[end] != 0) {
        end += 1 + static_cast<unsigned char>(message[end]);
    }
    const std::string question = message.substr(12, end + 5 - 12);
    auto be = [](std::uint32_t value, int bytes) {
        std::string text;
        for (int i = bytes - 1; i >= 0; --i) {
            text += static_cast<char>((value >> (8 * i)) & 0xff);
        }
        return text;
    };
    auto frame = [&](std::uint16_t type, const std::string& data) {
        const std::string record = "\xc0\x0c" + be(type, 2) + be(1, 2) + be(300, 4) + be(data.size(), 2) + data;
        const std::string flags("\x84\x00", 2);  // an authoritative answer
        const std::string reply = message.substr(0, 2) + flags + be(1, 2) + be(1, 2) + be(0, 4) + question + record;
        return be(reply.size(), 2) + reply;
    };
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += static_cast<char>(255) + std::string(255, 'x');
    }
    const std::string more = frame(16, text);
    if (!hvtest::WriteAll(connection, frame(6, std::string(2, '\0') + be(1, 4) + be(3600, 4) + be(600, 4) +
                                                     be(86400, 4) + be(300, 4)))) {
        return;
    }
    while (hvtest::WaitReady(connection, POLLOUT, stop) && hvtest::WriteAll(connection, more)) {
    }
}

// A transfer without end under an address-space limit: the probe stops reading its tool at the
// output bound, stops the tool, and reports an internal error with its document; it never runs
// out of memory, and no tool is left transferring.
TEST(HostileInput, EndlessTransferEndsInADocument) {
    HV_REQUIRE(hvtest::LoopbackNamespace::available(), "needs root, network namespaces and ip");
    hvtest::LoopbackNamespace net;
    const std::string server = "127.0.6.41";
    hvtest::TcpPeer peer(StreamEndlessTransfer, server, 53);
    hvtest::Sandbox box;
    box.use_netns(net.name());
    box.add_real_tool(dig_tool, std::string(HV_BIN_DIR) + "/HV_dig");
    hvtest::RunOptions options;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit;  // the sanitizers' shadow memory needs more address space than the limit
#else
    const std::string limit = "ulimit -v 600000; ";
#endif
    // The output bound must end the run, not the time-out: 64 MB read without optimisation under
    // the sanitizers, on a small busy machine, can take longer than the usual 10 s. Both limits
    // stay below the test runner's, so that a bound that no longer holds fails here.
    options.argv = {"/bin/sh", "-c", limit + "exec \"$@\"", "sh", std::string(HV_BIN_DIR) + "/dig", "-j",
                    "-Q", "120", "-t", "axfr", "-n", server, "x.test"};
    options.timeout = hvtest::hang_limit(30s);
    const RunResult r = box.run(options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.find("Caught exception"), std::string::npos) << r.err.substr(0, 2000);
    const auto document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.out.substr(0, 2000);
    EXPECT_EQ(document["MonitorResults"][0]["OtherData"]["common.results.error-code"],
              "hv-dns.results.error.internal-error")
        << r.out.substr(0, 2000);
    EXPECT_GE(peer.accepted(), 1);
    EXPECT_EQ(box.left_behind(), std::vector<int>{}) << "a tool still transfers";
}

}  // namespace
