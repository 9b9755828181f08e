// Native tools that never end, against every wrapper program: a tool that closes its output
// and goes on running, and the version command of a tool that hangs or writes without end.
// The program stops the tool's whole process group at its deadline, reports what it reports for
// any tool stopped there, and leaves nothing of that group running.

#include "blackbox/Require.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string dig_tool = "/opt/Halvorn/Tools/bind/HV_dig";
const std::string delv_tool = "/opt/Halvorn/Tools/bind/HV_delv";
const std::string trace_tool = "/opt/Halvorn/Tools/traceroute/HV_traceroute";
const std::string bin = HV_BIN_DIR;

// The tool writes nothing, closes its output at once and sleeps 300 s: the program's read ends
// at once, and its wait for the tool must end at the deadline (the time-out, and for ping and
// traceroute the margin of 5 s they give their tool) with the program's time-out report.
TEST(ToolDeadline, AToolThatClosesItsOutputIsStoppedAtTheDeadline) {
    REQUIRE_SANDBOX();
    struct Case {
        std::string label;
        std::vector<std::string> argv;
        std::string tool;
        std::chrono::seconds deadline;
        int status;
        std::string report;  // the time-out's report: in the document, or (namewalk) the fatal line
    } const cases[] = {
        {"ping", {bin + "/ping", "-j", "-Q", "2", "-I", "192.0.2.1"}, trace_tool, 7s, 0,
         R"("common.results.error-code":"hv-ping.results.error.timeout")"},
        {"traceroute", {bin + "/traceroute", "-j", "-Q", "2", "-I", "192.0.2.1"}, trace_tool, 7s, 0,
         R"("common.results.error-code":"hv-traceroute.results.error.timeout")"},
        {"dig", {bin + "/dig", "-j", "-Q", "5", "-t", "a", "example.test"}, dig_tool, 5s, 1,
         R"("common.results.error-code":"hv-dns.results.error.timeout")"},
        {"namewalk", {bin + "/namewalk", "-j", "-Q", "5", "example.test"}, dig_tool, 5s, 1,
         "Fatal error: Last Failure: Measurement timed out (hv-dns.results.error.timeout)."},
    };
    for (const Case& c : cases) {
        hvtest::Sandbox box;
        hvtest::FakeAnswer closing{"", 0, 300};
        closing.close_output = true;
        box.add_fake_tool(c.tool, {closing});
        hvtest::RunOptions options;
        options.argv = c.argv;
        options.timeout = hvtest::hang_limit(c.deadline);  // far below the tool's 300 s
        const hvtest::RunResult r = box.run(options);
        EXPECT_FALSE(r.timed_out) << c.label << "\n" << r.err;
        EXPECT_GE(r.elapsed, c.deadline) << c.label;  // the tool had its whole time
        EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.err;
        EXPECT_NE((r.out + r.err).find(c.report), std::string::npos) << c.label << "\n" << r.out << "\n" << r.err;
        // Whether or not the tool got as far as recording its call before it was stopped.
        EXPECT_EQ(box.left_behind(), std::vector<int>{}) << c.label << ": the tool outlived its deadline";
    }
}

// -V runs each tool's version command; one that never ends is stopped after a few seconds and
// the tool shown as one that cannot be examined. The tools hang writing nothing, close their
// output and hang, or write without end lines that the version filter drops.
TEST(ToolDeadline, VersionOfAToolThatNeverEndsIsNotAvailable) {
    REQUIRE_SANDBOX();
    enum class Kind { silent, closing, endless };
    struct Tool {
        std::string path;
        Kind kind;
    };
    struct Case {
        std::string label;
        std::vector<std::string> argv;
        std::vector<Tool> tools;
        std::string out;
    } const cases[] = {
        {"ping", {bin + "/ping", "-V"}, {{trace_tool, Kind::endless}},
         "Ping wrapper 1.16.6.1 for Linux\nHV_traceroute version: N/A\n"},
        {"traceroute", {bin + "/traceroute", "-V"}, {{trace_tool, Kind::closing}},
         "Traceroute wrapper 1.17.1.3 for Linux\nHV_traceroute version: N/A\n"},
        {"dig", {bin + "/dig", "-V"}, {{dig_tool, Kind::silent}, {delv_tool, Kind::closing}},
         "Dig wrapper 1.16.7.1 for Linux\nHV_dig version: N/A\nHV_delv version: N/A\n"},
        {"namewalk", {bin + "/namewalk", "-V"},
         {{dig_tool, Kind::closing}, {delv_tool, Kind::silent}, {trace_tool, Kind::endless}},
         "Namewalk wrapper 1.16.7.2 for Linux\nHV_dig version: N/A\nHV_delv version: N/A\nHV_traceroute version: N/A\n"},
    };
    for (const Case& c : cases) {
        hvtest::Sandbox box;
        for (const Tool& tool : c.tools) {
            if (tool.kind == Kind::endless) {
                // Writes "y" lines without end.
                const std::string script = box.write_file("endless", "#!/bin/bash\nexec yes\n");
                std::filesystem::permissions(script, std::filesystem::perms::owner_all);
                box.add_real_tool(tool.path, script);
                continue;
            }
            hvtest::FakeAnswer hang{"", 0, 300};
            hang.close_output = tool.kind == Kind::closing;
            box.add_fake_tool(tool.path, {hang});
        }
        hvtest::RunOptions options;
        options.argv = c.argv;
        // A few seconds for each tool, far below the tools' 300 s.
        options.timeout = hvtest::hang_limit(std::chrono::seconds(5 * c.tools.size()));
        const hvtest::RunResult r = box.run(options);
        EXPECT_FALSE(r.timed_out) << c.label << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << c.label << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.label << "\n" << r.err;
        // Every tool stopped, whether or not it got as far as recording anything before.
        EXPECT_EQ(box.left_behind(), std::vector<int>{}) << c.label << ": a tool outlived its version query";
    }
}

}  // namespace
