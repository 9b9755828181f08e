/*
 * Black-box tests that run the standalone delv program in a Sandbox, where a fake tool at the delv
 * tool path replays scripted output and exit statuses and records each argument vector it
 * receives. Each case checks the program's exit status, stdout and stderr, and the recorded calls
 * show how wrapper options become tool arguments. The last test instead builds the wrapper
 * in-process from Parameters and replaces its launch_command, so a process that cannot be started
 * is simulated without a sandbox.
 */
#include "blackbox/Require.hpp"
#include "dns/Delv/Wrapper.hpp"
#include <cerrno>

#include <gtest/gtest.h>

namespace {

using hvtest::Sandbox;

// Built from the HV_TEST_BIN_DIR macro; every sandboxed run starts this program, not the tool.
const std::string program = std::string(HV_TEST_BIN_DIR) + "/delv_program";
// The fake tool must sit at exactly this path: the expected error texts below name it, and an
// empty Sandbox yields "No such file or directory" for it.
const std::string delv_tool = "/opt/Halvorn/Tools/bind/HV_delv";

TEST(DelvRun, JsonDocumentOfTheTrace) {
    REQUIRE_SANDBOX();
    Sandbox box;
    // One DS line with key tag 7 and algorithm 8 becomes the trust-chain text expected below, and
    // ";; time: 12 ms" becomes the 12 in duration.ms.
    const std::string trace = ";; fetch: a.test/A\n;a.test. 60 IN DS 7 8 2 AA\n; fully validated\n;; time: 12 ms\n";
    const int tool = box.add_fake_tool(delv_tool, {{trace, 0}});
    // The host "A.Test/x" comes out as "a.test": lowercased, with the path dropped, both in the
    // document and in the tool's arguments.
    auto r = box.run({program, "-j", "-n", "192.0.2.53", "-p", "5353", "-T", "-t", "DS", "A.Test/x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[{"MetricData":{"hv-delv.test.trace":)"
              R"(";; fetch: a.test/A\n;a.test. 60 IN DS 7 8 2 AA\n; fully validated\n;; time: 12 ms\n",)"
              R"("hv-delv.test.trust-chain":"a.test\n    DS on a.test. with digest of key tag 7 (Unknown) created )"
              R"(with algorithm RSASHA256 (8)\n"}}],"OtherData":{"hv-delv.test.duration.ms":12,)"
              R"("hv-delv.test.host":"a.test"},"PageResults":{}}],"OtherData":{}}],"OtherData":{}})");
    EXPECT_EQ(r.err, "");
    // -T gives "+tcp", the absence of -6 gives "-4", -n gives "@server", the type is lowercased,
    // and "+cd +mtrace +vtrace" close both recorded calls.
    EXPECT_EQ(box.calls(tool), (std::vector<hvtest::Argv>{
                                   {"+tcp", "-4", "@192.0.2.53", "-p", "5353", "-t", "ds", "a.test", "+cd", "+mtrace",
                                    "+vtrace"}}));

    // Without JSON the tool's text comes back as it is; the run's own measure stands when
    // the tool reports no time.
    r = box.run({program, "-6", "--udp", "b.test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, trace);
    // -6 drops "-4", --udp gives "+notcp", no -n or -p adds nothing, and the type defaults to "a".
    EXPECT_EQ(box.calls(tool).back(), (hvtest::Argv{"+notcp", "-t", "a", "b.test", "+cd", "+mtrace", "+vtrace"}));
}

TEST(DelvRun, FailuresOfTheToolEndTheProcess) {
    REQUIRE_SANDBOX();
    // out and tool_status script the fake tool; status and err are what the program must give.
    struct Case {
        std::string out;
        int tool_status;
        int status;
        std::string err;
    } const cases[] = {
        {"delv: open: Permission denied\n", 1, 1,
         "Fatal error: Missing privileges. Please check permissions of /opt/Halvorn/Tools/bind/HV_delv "
         "(hv-delv.results.error.missing-privileges)\n"},
        {"Transfer not supported\nPermission denied\n", 1, 1,
         "Fatal error: Missing privileges. Please check permissions of /opt/Halvorn/Tools/bind/HV_delv "
         "(hv-delv.results.error.missing-privileges)\n"},
        {"delv: Transfer not supported\n", 1, 1,
         "Fatal error: Transfer not supported (hv-delv.results.error.transfer-not-supported)\n"},
        {"delv: something else\n", 3, 1, "Internal error: Original tool returned 3\n"},
        // Only a failed run is examined for these texts.
        {"; Permission denied\n", 0, 0, ""},
    };
    // A fresh Sandbox per case, so calls and scripted answers never carry over between cases.
    for (const auto& c : cases) {
        Sandbox box;
        box.add_fake_tool(delv_tool, {{c.out, c.tool_status}});
        auto r = box.run({program, "-j", "a.test"});
        EXPECT_EQ(r.status, c.status) << c.out;
        EXPECT_EQ(r.err, c.err) << c.out;
        // With -j, stdout holds a document only when the program succeeds.
        EXPECT_EQ(r.out.empty(), c.status != 0) << c.out;
    }

    // No fake tool is added, so the tool file is absent and errno 2 is reported under
    // missing-native-tools.
    Sandbox empty;
    auto r = empty.run({program, "-j", "a.test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Fatal error: Native tool /opt/Halvorn/Tools/bind/HV_delv problem. Error: 2 - No such file or directory "
              "(hv-delv.results.error.missing-native-tools)\n");
}

TEST(DelvRun, HelpVersionAndCommandLineErrors) {
    REQUIRE_SANDBOX();
    Sandbox box;
    // This line is what -V reports as the tool's version.
    box.add_fake_tool(delv_tool, {{"delv 9.18.49-1-Debian\n", 0}});
    const std::string help =
        "Usage:\n"
        "Dig [ -6dhjntTUVX ] [ -n server ] [ -p port ] [ -t type ] [ -w timeout ] [ -X test-ID ] host\n"
        "Options:\n"
        "  -6                          Enable usage of IPv6. Fallback to IPv4 if needed\n"
        "  -d  --debug                 Debug mode on\n"
        "  -h  --help                  Read this help and exit\n"
        "  -j  --json                  Provide output in JSON format\n"
        "  -n server --server=server   The name or IP address of the name server to query\n"
        "  -p port  --port=port        Set the DNS server port to use. Default: 0\n"
        "  -t type  --query-type=type  Specify the query type. Default: A\n"
        "  -T  --tcp                   Use TCP for delving\n"
        "  -U  --udp                   Use UDP for delving\n"
        "  -V  --version               Print version info and exit\n"
        "  -X  --test-id               Set the test ID for logging purposes\n"
        "\n"
        "Arguments:\n"
        "+     host                    The host to delv to\n";
    // out and err are matched whole, so help and version texts must stay byte-exact.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } const cases[] = {
        {{"-h"}, 0, help, ""},
        {{"-j", "--help"}, 0, help, ""},
        {{"-V"}, 0, "Delv wrapper 1.16.7.1 for Linux\nHV_delv version: 9.18.49-1-Debian\n", ""},
        {{"-l"}, 1, "", "Fatal error: Unrecognized option -l (hv-delv.results.error.unrecognized-argument)\n"},
        {{"-w", "5"}, 1, "", "Fatal error: Unrecognized option -w (hv-delv.results.error.unrecognized-argument)\n"},
        {{"-r", "5"}, 1, "", "Fatal error: Unrecognized option 5 (hv-delv.results.error.unrecognized-argument)\n"},
        {{"-r"}, 1, "", "Fatal error: Option -r requires an argument (hv-delv.results.error.missing-argument-value)\n"},
        {{"--debug=1"}, 1, "",
         "Fatal error: Unrecognized option --debug (hv-delv.results.error.unrecognized-argument)\n"},
        {{"-n", "-t"}, 1, "",
         "Fatal error: Option -n requires an argument (hv-delv.results.error.missing-argument-value)\n"},
        {{"--port", "x1"}, 1, "",
         "Fatal error: Option --port value is invalid (hv-delv.results.error.wrong-argument-value)\n"},
        {{"-p", "70000"}, 1, "",
         "Fatal error: Port 70000 over the limit of 65535 (hv-delv.results.error.out-of-bounds-argument)\n"},
        {{"a", "b"}, 1, "", "Fatal error: Duplicate host (hv-delv.results.error.duplicate-host)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = box.run(argv);
        // c.args[0] labels the failing case in the test output.
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

// No process can be started: the trace must not pass for an empty chain without errors.
TEST(DelvRun, ToolThatCannotBeStartedIsAnError) {
    Network_tools::Logger logger;
    Network_tools::Delv::Parameters parameters;
    // Any existing path would do, because launch_command is replaced below.
    parameters.tool_path = "/bin/true";  // exists; never started
    parameters.JSON_output = true;
    parameters.name = "a.test";
    // Built from Parameters directly, so no command line is parsed and nothing exits the process.
    Network_tools::Delv::Wrapper wrapper(logger, parameters);
    // A null pipe_handle with errno set to EAGAIN makes the logged warning report "11 - Resource
    // temporarily unavailable".
    wrapper.launch_command = [](const std::string&, Network_tools::pipe_registry&) {
        errno = EAGAIN;
        return Network_tools::pipe_handle();
    };
    // The logger writes its warning to stderr, so stderr is captured around run().
    testing::internal::CaptureStderr();
    const std::string document = wrapper.run();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[WARNING] "), std::string::npos) << log;
    EXPECT_NE(log.find(" - FILE* was nullptr. Error: 11 - Resource temporarily unavailable\n"), std::string::npos)
        << log;
    auto& result = wrapper.test_result;
    // The failure is recorded in test_result, not thrown: run() still returns a document.
    EXPECT_EQ(result.retrieve_error("common.results.error-code", 0, 0), "hv-delv.results.error.internal-error");
    EXPECT_EQ(result.retrieve_error("common.results.error-details", 0, 0), "Cannot start native tool /bin/true");
    EXPECT_EQ(document, result.to_string());
}

}  // namespace
