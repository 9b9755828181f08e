// The input check of the traceroute program: address literals and their family, names of
// the sandbox's /etc/hosts, names that do not resolve (with the retries of loose-match
// discovery) and the built-in destinations, run as a process in a sandbox.

#include "traceroute/TraceBox.hpp"

#include <gtest/gtest.h>

namespace {

using hvtest::Argv;
using tracetest::TraceBox;

const std::string hosts =
    "192.0.2.7 router.test\n"
    "2001:db8::7 router6.test\n"
    "192.0.2.8 both.test\n"
    "2001:db8::8 both.test\n";

struct Outcome {
    int status;
    std::string destination;  // the tool's last argument, empty when the tool was not run
    std::string family;       // "-4" or "-6"
    std::string log;          // a line the debug log must hold (times as "T"), or ""
};

TEST(TracerouteInputCheck, LiteralsAndNames) {
    TRACE_NEEDS_SANDBOX();
    struct Case {
        std::vector<std::string> args;
        Outcome outcome;
    } const cases[] = {
        {{"-I", "192.0.2.1"}, {0, "192.0.2.1", "-4", ""}},
        {{"-6", "-I", "2001:db8::1"}, {0, "2001:db8::1", "-6", ""}},
        {{"-6", "-I", "192.0.2.1"},
         {0, "192.0.2.1", "-4",
          "[INFO] T - Fall-back mechanism triggered for [192.0.2.1]. Host is in IPv4, hence running traceroute in "
          "IPv4"}},
        {{"-I", "router.test"},
         {0, "192.0.2.7", "-4", "[INPUT CHANGE] T - Destination router.test resolved as 192.0.2.7"}},
        {{"-I", "both.test"}, {0, "192.0.2.8", "-4", ""}},
        {{"-6", "-I", "both.test"},
         {0, "2001:db8::8", "-6", "[INPUT CHANGE] T - Destination both.test resolved as 2001:db8::8"}},
        {{"-6", "-I", "router6.test"}, {0, "2001:db8::7", "-6", ""}},
        {{"-6", "-I", "router.test"},
         {0, "192.0.2.7", "-4",
          "[INFO] T - Fall-back mechanism triggered for [router.test]. No address found for host in IPv6, running "
          "traceroute in IPv4"}},
        // Without IPv6, a name with IPv6 addresses only does not resolve.
        {{"-I", "router6.test"},
         {1, "", "", "[ERROR] T - Name or service not known for [router6.test] "
                     "(hv-traceroute.results.error.resolution-failed)"}},
        {{"-I", "nowhere.test"},
         {1, "", "", "[ERROR] T - Name or service not known for [nowhere.test] "
                     "(hv-traceroute.results.error.resolution-failed)"}},
        // A name of digits only is never looked up.
        {{"-I", "12345"},
         {1, "", "", "[ERROR] T - Name or service not known for [12345] (hv-traceroute.results.error.resolution-failed)"}},
        {{"-I", "2001:db8::1"},
         {1, "", "", "[ERROR] T - Address family not supported (hv-traceroute.results.error.address-failure)"}},
    };
    for (const auto& c : cases) {
        TraceBox box;
        box.sandbox.set_hosts(hosts);
        box.tool({{"T\n", 0}});
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-d", "-P"});
        auto r = box.run(args);
        const std::string what = c.args.back();
        EXPECT_EQ(r.status, c.outcome.status) << what << "\n" << r.err;
        const auto calls = box.calls();
        if (c.outcome.destination.empty()) {
            EXPECT_TRUE(calls.empty()) << what;
            EXPECT_EQ(r.out, "") << what;
        } else {
            ASSERT_EQ(calls.size(), 1u) << what;
            EXPECT_EQ(calls[0].back(), c.outcome.destination) << what;
            EXPECT_EQ(calls[0][2], c.outcome.family) << what;
        }
        if (!c.outcome.log.empty()) {
            EXPECT_NE(pingtest::without_times(r.err).find(c.outcome.log + "\n"), std::string::npos) << what << "\n"
                                                                                                     << r.err;
        }
    }
}

TEST(TracerouteInputCheck, RefusedFamilyCarriesItsDocument) {
    TRACE_NEEDS_SANDBOX();
    TraceBox box;
    box.tool({{"T\n", 0}});
    auto r = box.run({"-j", "-I", "2001:db8::1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              R"({"MonitorResults":[{"StepResults":[{"Metrics":[],"OtherData":{},"PageResults":{}}],)"
              R"("OtherData":{"common.results.host.name":"2001:db8::1",)"
              R"("common.results.error-details":"Address family not supported",)"
              R"("common.results.error-code":"hv-traceroute.results.error.address-failure"}}],"OtherData":{}})");
    EXPECT_TRUE(box.calls().empty());
}

// Loose-match discovery retries a name that does not resolve, then traces towards the
// built-in public resolver; without a destination it uses the built-in one. Both are logged,
// and in the sandbox neither can be reached: the fake tool answers.
TEST(TracerouteInputCheck, DiscoveryRetriesThenFallsBackToTheBuiltInResolver) {
    TRACE_NEEDS_SANDBOX();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> log;
    } const cases[] = {
        {{"-z", "-d", "nowhere.test"},
         {"[[RESOLUTION FAILED]] T - Resolution attempt #1 failed for nowhere.test, retrying in 1 seconds",
          "[[RESOLUTION FAILED]] T - Resolution attempt #2 failed for nowhere.test, retrying in 2 seconds",
          "[[RESOLUTION FAILED]] T - Resolution attempt #3 failed for nowhere.test, falling back to 9.9.9.9"}},
        {{"-z", "-d", "-T"},
         {"[INPUT CHANGE] T - No destination given, tracing towards the default destination scheduler.halvorn.net",
          "[[RESOLUTION FAILED]] T - Resolution attempt #3 failed for scheduler.halvorn.net, falling back to 9.9.9.9"}},
    };
    for (const auto& c : cases) {
        TraceBox box;
        box.tool({{"T\n", 0}});
        auto r = box.run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string err = pingtest::without_times(r.err);
        for (const auto& line : c.log) {
            EXPECT_NE(err.find(line + "\n"), std::string::npos) << line << "\n" << err;
        }
        // The waits of 1 and 2 seconds really happened.
        EXPECT_GE(r.elapsed.count(), 3000);
        // Nothing answered in either trace: the strict one and the loose one both ran.
        const auto calls = box.calls();
        ASSERT_EQ(calls.size(), 2u);
        for (const auto& call : calls) {
            EXPECT_EQ(call.back(), "9.9.9.9");
        }
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
