#include <gtest/gtest.h>

#include "blackbox/Sandbox.hpp"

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

}  // namespace
