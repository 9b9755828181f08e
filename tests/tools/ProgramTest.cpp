#include <gtest/gtest.h>

#include "blackbox/Require.hpp"

namespace {

const std::string tool = HV_BIN_DIR "/HV_traceroute";

// The callers read the version through this very pipe.
TEST(Program, VersionThroughTheCallersPipe) {
    auto r = hvtest::run_plain({"/bin/sh", "-c",
                                tool + " --version 2>&1 | grep version | awk -F \" version \" '{print $2}' | awk '{print $1}'"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1.0.0\n");
}

TEST(Program, UsageErrorsEndWithStatusTwo) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-q", "0", "192.0.2.1"}, {"--bogus", "x"}}) {
        args.insert(args.begin(), tool);
        auto r = hvtest::run_plain(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: HV_traceroute"), std::string::npos);
    }
}

// The wrappers know a failed look-up only by these two texts; whatever the resolver says
// (here: no resolver answers at all), one of them must come out.
TEST(Program, ResolutionFailuresCarryTheTextsTheCallersScanFor) {
    REQUIRE_SANDBOX();
    hvtest::Sandbox box;
    box.set_hosts("127.0.0.1 localhost\n192.0.2.7 four.test\n2001:db8::7 six.test\n");
    struct Case {
        const char* family;
        const char* host;
        std::string text;
    } const cases[] = {
        {"-4", "six.test", "six.test: Address family for hostname not supported\n"},
        {"-6", "four.test", "four.test: Address family for hostname not supported\n"},
        {"-6", "192.0.2.7", "192.0.2.7: Address family for hostname not supported\n"},
        {"-4", "nowhere.test", "nowhere.test: Name or service not known ("},
        {"-6", "nowhere.test", "nowhere.test: Name or service not known ("},
    };
    for (const auto& c : cases) {
        auto r = box.run({tool, c.family, "-I", "--ping=128", "-q", "1", "-n", c.host});
        EXPECT_EQ(r.status, 1) << c.host;
        EXPECT_EQ(r.out, "") << c.host;
        EXPECT_EQ(r.err.rfind(c.text, 0), 0u) << r.err;
    }
}

}  // namespace
