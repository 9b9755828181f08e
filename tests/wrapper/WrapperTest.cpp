/*
 * Checks the wrapper base's helpers through TestWrapper: URL splitting, option readers, split,
 * typed JSON readers, nameserver filtering, thrown error documents and the standard-input document
 * path, plus a timing check of read_line_until. The helpers url_error and stdin_document turn each
 * call into one string to compare, either a result or an error text. The death tests expect every
 * refused input to end the process with status 1 and a "Fatal error: " line.
 */
#include "wrapper/TestWrapper.hpp"
#include "blackbox/Sandbox.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using hvtest::TestWrapper;
using Network_tools::Logger;

std::string url_error(const std::string& url) {
    Logger logger;
    TestWrapper w(logger);
    std::string mode, host;
    // Starts at -1, so a 0 in the result shows the call wrote it when no port was given.
    int port = -1;
    try {
        w.retrieve_details_from_url(url, mode, host, port);
    } catch (const Network_tools::exception& e) {
        EXPECT_EQ(e.error_code(), 0);
        return e.what();
    }
    return mode + "|" + host + "|" + std::to_string(port);
}

// Processor seconds this thread has used so far.
double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Nanoseconds are scaled to seconds, so 2 s plus 500000000 ns gives 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A 48 MB line, from a file and through a pipe, is read whole in processor time in proportion to
// its length: about 0.3 s, where a reader that searches the whole line again after each 4 KB read
// spends minutes. Processor time of the reading thread alone (the pipe's writer is another one),
// and no deadline that counts: a busy machine stretches the wall time of the read's first touch
// of the line's memory, hardly the processor time.
TEST(StdinLine, LongLineTakesTimeInProportionToItsLength) {
    // 48 << 20 is 50331648 bytes, written as 48 pieces of 1 MiB.
    constexpr std::size_t length = 48u << 20;
    const std::string piece(1u << 20, 'x');  // written a piece at a time: the test's own touch stays small
    hvtest::TempDir dir;
    const std::string path = dir.file("line");
    {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t done = 0; done < length; done += piece.size()) {
            out << piece;
        }
        // The line must end at its own newline: its size has to equal `length` exactly, with
        // nothing taken from "next line".
        out << "\nnext line\n";
        ASSERT_TRUE(out.good());
    }
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "through a pipe" : "from a file");
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::thread writer;
        if (piped) {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            // The thread owns the file descriptor and the pipe's write end and closes both.
            // Closing the write end ends the pipe for the reader.
            writer = std::thread([file = fd, to = ends[1]] {
                char buffer[64 * 1024];
                for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) {
                    if (::write(to, buffer, static_cast<std::size_t>(n)) != n) {
                        break;  // the reader has gone
                    }
                }
                ::close(file);
                ::close(to);
            });
            // From here the reader uses the pipe. The file descriptor now belongs to the writer
            // thread.
            fd = ends[0];
        }
        std::string line;
        const double before = thread_cpu_seconds();
        // Far beyond the read's time on any machine that runs the suite: only a hang reaches it.
        const bool whole = Network_tools::read_line_until(
            fd, std::chrono::steady_clock::now() + hvtest::hang_limit(std::chrono::seconds(20)), line);
        const double used = thread_cpu_seconds() - before;
        ::close(fd);
        // Joined only after the read end is closed.
        if (writer.joinable()) {
            writer.join();
        }
        EXPECT_TRUE(whole);
        EXPECT_EQ(line.size(), length);
        EXPECT_EQ(line.find_first_not_of('x'), std::string::npos);
        // 3 s is about ten times the expected 0.3 s, yet far below the minutes a rescanning reader
        // would take.
        EXPECT_LT(used, 3.0) << "processor seconds";
    }
}

TEST(Wrapper, UrlDetails) {
    struct Case {
        std::string url, expected;
    } const cases[] = {
        {"hv-ping://192.0.2.1", "hv-ping|192.0.2.1|0"},
        {"hv-ping://192.0.2.1:80/path", "hv-ping|192.0.2.1|80"},
        {"hv-dns-direct://[2001:db8::1]:53/x", "hv-dns-direct|2001:db8::1|53"},
        {"hv-dns-direct://[2001:db8::1]", "hv-dns-direct|2001:db8::1|0"},
        {"hv-dns-direct://[2001:db8::1", "hv-dns-direct|2001:db8::1|0"},
        {"hv-ping://host.test/a:b", "hv-ping|host.test|0"},
        {"hv-ping:// 42", "hv-ping| 42|0"},
        {"hv-ping://h: 42", "hv-ping|h|42"},
        {"hv-ping://h:-7", "hv-ping|h|-7"},
        {"://", "||0"},
        {"hv-ping:/192.0.2.1", "Missing ://"},
        {"hv-dns-direct://2001:db8::1", "Port is not integer"},
        {"hv-ping://192.0.2.1:", "Port is not integer"},
        {"hv-ping://192.0.2.1:99999999999", "Port is not integer"},
        {"hv-ping://192.0.2.1:80x", "Port is not totally integer"},
        {"hv-ping://192.0.2.1:80 ", "Port is not totally integer"},
    };
    // A URL without a port gives 0. Brackets are stripped from an IPv6 host. A colon after the
    // first '/' is not a port. Spaces before the port's digits are accepted, while anything after
    // them gives "not totally integer".
    for (const auto& c : cases) {
        EXPECT_EQ(url_error(c.url), c.expected) << c.url;
    }
}

TEST(Wrapper, RetrieveIntOption) {
    struct Case {
        const char* text;
        std::string expected;
    } const cases[] = {
        {"12", "12"},
        {"-5", "-5"},
        {" 7", "7"},
        {"12x", "invalid"},
        {"x", "invalid"},
        {"", "length"},
        {nullptr, "length"},
        {"-x", "length"},
        {"99999999999", "invalid"},
        {"-99999999999", "length"},
    };
    // Both exception kinds must carry the option's name as their text. Empty, null and '-'
    // followed by a non-digit give length_error, while overflow gives invalid_argument.
    // "-99999999999" gives length_error where "99999999999" gives invalid_argument.
    for (const auto& c : cases) {
        std::string got;
        try {
            got = std::to_string(Network_tools::retrieve_int_option("count", c.text));
        } catch (const std::length_error& e) {
            got = "length";
            EXPECT_STREQ(e.what(), "count");
        } catch (const std::invalid_argument& e) {
            got = "invalid";
            EXPECT_STREQ(e.what(), "count");
        }
        EXPECT_EQ(got, c.expected) << (c.text ? c.text : "(null)");
    }
    EXPECT_EQ(Network_tools::retrieve_string_option("name", "abc"), "abc");
    // A value that begins with '-' is refused just like an empty one.
    EXPECT_THROW(Network_tools::retrieve_string_option("name", "-abc"), std::length_error);
    EXPECT_THROW(Network_tools::retrieve_string_option("name", ""), std::length_error);
}

TEST(Wrapper, Split) {
    using V = std::vector<std::string>;
    // Inner empty pieces are kept but a trailing one is dropped, so "," gives one empty piece and
    // "" gives none.
    EXPECT_EQ(Network_tools::split("a,,b,", ','), (V{"a", "", "b"}));
    EXPECT_EQ(Network_tools::split("", ','), V{});
    EXPECT_EQ(Network_tools::split(",", ','), (V{""}));
    EXPECT_EQ(Network_tools::split("abc", ','), (V{"abc"}));
}

TEST(Wrapper, TypedValueReaders) {
    Network_tools::json::Document d;
    // The string holds an escaped NUL, and GetString stops at it, giving "a". 5.0 and 3000000000
    // are both refused as Int, the second because it does not fit.
    d.Parse(R"({"b":true,"i":5,"f":5.0,"big":3000000000,"s":"a\u0000b","n":null})");
    EXPECT_TRUE(Network_tools::GetBool(d["b"]));
    EXPECT_EQ(Network_tools::GetInt(d["i"]), 5);
    EXPECT_EQ(Network_tools::GetString(d["s"]), "a");
    struct Case {
        std::function<void()> call;
        const char* text;
    } const cases[] = {
        {[&] { Network_tools::GetInt(d["f"]); }, "Int"},
        {[&] { Network_tools::GetInt(d["big"]); }, "Int"},
        {[&] { Network_tools::GetInt(d["s"]); }, "Int"},
        {[&] { Network_tools::GetBool(d["i"]); }, "Bool"},
        {[&] { Network_tools::GetString(d["n"]); }, "String"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // A double keeps its ".0", and the whole document is written back byte for byte.
    EXPECT_EQ(Network_tools::JSON_to_string(d["f"]), "5.0");
    Network_tools::json::Document pi;
    pi.Parse(R"({"x":[3.14159265,"q\"",{}]})");
    EXPECT_EQ(Network_tools::JSON_to_string(pi), R"({"x":[3.14159265,"q\"",{}]})");
}

TEST(Wrapper, LoadNameservers) {
    Logger logger;
    TestWrapper w(logger);
    w.machine_nameservers = [] {
        return std::vector<std::string>{"192.0.2.1", "2001:db8::53", "ns.example.test", "", "192.0.2.300", "::1"};
    };
    EXPECT_EQ(w.load_nameservers(false), (std::vector<std::string>{"192.0.2.1"}));
    EXPECT_EQ(w.load_nameservers(true), (std::vector<std::string>{"192.0.2.1", "2001:db8::53", "::1"}));
}

TEST(Wrapper, ThrowExceptionCarriesTheDocumentWithTheKey) {
    Logger logger;
    TestWrapper w(logger);
    try {
        w.throw_exception(1009, "test.results.error.x", "Value too big", true, 0, -1);
    } catch (const Network_tools::exception& e) {
        // The key is appended to the message in parentheses. The document carries the key as
        // common.results.error-code.
        EXPECT_STREQ(e.what(), "Value too big (test.results.error.x)");
        EXPECT_EQ(e.error_code(), 1009);
        EXPECT_EQ(e.error_message(),
                  R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],)"
                  R"("OtherData":{"common.results.error-code":"test.results.error.x"}}],"OtherData":{}})");
    }
    // A fresh wrapper, so the first one's result document does not leak into this case.
    TestWrapper quiet(logger);
    try {
        quiet.throw_exception(3, "k", "m", false, 0, 0);
    } catch (const Network_tools::exception& e) {
        EXPECT_FALSE(e.need_JSON_output());
        EXPECT_EQ(e.error_code(), 3);
    }
}

// The three-argument constructor reads and dispatches the document as it is built. Whatever
// happens, add_min_options must have run exactly once.
std::string stdin_document(const std::string& line, std::vector<std::string>* applied = nullptr) {
    Logger logger;
    logger.threshold = 6;
    std::stringbuf buffer(line);
    TestWrapper w(logger, "", &buffer);
    if (applied) {
        *applied = w.applied;
    }
    EXPECT_EQ(w.min_options_calls, 1);
    return w.test_result.to_string();
}

TEST(Wrapper, StdinDispatchesInDocumentOrderAndForgives) {
    std::vector<std::string> applied;
    // Only the first line is read, so the malformed second one does no harm.
    std::string doc = stdin_document(
        R"({"Settings":{"DebugModeOn":false,"FixWord":1},"Capabilities":{"test.word":"bad","test.count":3}})"
        "\n{ignored second line",
        &applied);
    // All capabilities come before any setting, each group in document order. The refused
    // test.word is still listed.
    EXPECT_EQ(applied, (std::vector<std::string>{"C:test.word", "C:test.count", "S:DebugModeOn", "S:FixWord"}));
    // The refused capability's error key was removed before the settings were read.
    EXPECT_EQ(doc, R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],)"
                   R"("OtherData":{"test.request":"echoed"}}],"OtherData":{}})");
}

TEST(Wrapper, StdinSettingErrorGoesOnWithItsDocument) {
    Logger logger;
    logger.threshold = 6;
    std::stringbuf buffer(R"({"Capabilities":{},"Settings":{"Explode":true}})");
    try {
        // The exception must leave the constructor itself, carrying the document as it was when
        // the setting threw.
        TestWrapper w(logger, "", &buffer);
        ADD_FAILURE() << "no exception";
    } catch (const Network_tools::exception& e) {
        EXPECT_EQ(e.error_code(), 1009);
        EXPECT_STREQ(e.what(), "Setting exploded (test.results.error.exploded)");
        // The request is echoed before the exception goes on, which keeps its document as thrown.
        EXPECT_EQ(e.error_message(),
                  R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],)"
                  R"("OtherData":{"common.results.error-code":"test.results.error.exploded"}}],"OtherData":{}})");
    }
}

TEST(WrapperDeathTest, StdinFatalTexts) {
    // Each death case is run again in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::string line, message;
    } const cases[] = {
        {"", "The document is empty."},
        {"   ", "The document is empty."},
        {"{}", "Cannot find Capabilities in input"},
        {"[1]", "Cannot find Capabilities in input"},
        {R"({"Capabilities":[]})", "Capabilities is not an object"},
        {R"({"Capabilities":{"test.count":2}})", "Cannot find Settings in input"},
        {R"({"Capabilities":{},"Settings":3})", "Settings is not an object"},
        {R"({"Capabilities":{},"Settings":{}} {})", "The document root must not be followed by other values."},
        {R"({"Capabilities":{)", "Missing a name for object member."},
        {"nope", "Invalid value."},
        {R"({"Capabilities":{"test.count":99},"Settings":{}})", "Count of 99 out of range"},
        {R"({"Capabilities":{"test.word":"bad"},"Settings":{}})", "Wrong word"},
        {std::string(100000, '[') , "Terminate parsing due to Handler error."},
    };
    for (const auto& c : cases) {
        // Each input must end the process with status 1 and its own text after "Fatal error: ".
        EXPECT_EXIT(stdin_document(c.line), testing::ExitedWithCode(1), "Fatal error: " + c.message) << c.line;
    }
}

TEST(WrapperDeathTest, UnforgivenCapabilityIsLoggedThenFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        Logger logger;
        // test.word is not a string, and no FixWord setting is given. Because of that, the refusal
        // is logged as a warning, then as an error, then ends the process.
        std::stringbuf buffer(R"({"Capabilities":{"test.word":7},"Settings":{"DebugModeOn":false}})");
        TestWrapper w(logger, "", &buffer);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                "\\[WARNING\\] .* - Wrong word\n"
                "\\[ERROR\\] .* - Capability test.word is malformed and no related Setting is available\n"
                "Fatal error: Wrong word\n");
}

}  // namespace
