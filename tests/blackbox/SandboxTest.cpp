#include "blackbox/Sandbox.hpp"

#include <gtest/gtest.h>

namespace {

using hvtest::Sandbox;

#define REQUIRE_SANDBOX()                                              \
    if (!Sandbox::available()) GTEST_SKIP() << "needs root and unshare"

TEST(Sandbox, FakeToolRecordsArgvAndAnswersInTurn) {
    REQUIRE_SANDBOX();
    Sandbox box;
    int tool = box.add_fake_tool("/opt/Halvorn/Tools/bind/HV_dig", {{"first\n", 0}, {"second\n", 3}});
    auto r = box.run({"/bin/sh", "-c",
                      "/opt/Halvorn/Tools/bind/HV_dig -x 'a b' \"\"; echo \"s=$?\";"
                      "/opt/Halvorn/Tools/bind/HV_dig two; echo \"s=$?\";"
                      "/opt/Halvorn/Tools/bind/HV_dig three; echo \"s=$?\""});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "first\ns=0\nsecond\ns=3\nsecond\ns=3\n");
    auto calls = box.calls(tool);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (hvtest::Argv{"-x", "a b", ""}));
    EXPECT_EQ(calls[1], (hvtest::Argv{"two"}));
    EXPECT_EQ(calls[2], (hvtest::Argv{"three"}));
}

TEST(Sandbox, OptResolvConfAndHostsArePrivate) {
    REQUIRE_SANDBOX();
    Sandbox box;
    box.set_resolv_conf("nameserver 192.0.2.53\n");
    box.set_hosts("127.0.0.1 localhost\n192.0.2.7 seven.test\n");
    auto r = box.run({"/bin/sh", "-c", "ls -A /opt | wc -l; cat /etc/resolv.conf; getent hosts seven.test"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\nnameserver 192.0.2.53\n192.0.2.7       seven.test\n");
}

TEST(Sandbox, OnlyLoopbackIsReachable) {
    REQUIRE_SANDBOX();
    Sandbox box;
    auto r = box.run({"/bin/sh", "-c", "ip -o link | awk '{print $2}'; ip route; ip -6 route | grep -v '^::1' ; true"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "lo:\n");
}

TEST(Sandbox, StatusStdinAndTimeLimit) {
    REQUIRE_SANDBOX();
    Sandbox box;
    auto r = box.run({"/bin/sh", "-c", "read line; echo \"got $line\" >&2; exit 4"}, std::string("hello\n"));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "got hello\n");

    hvtest::RunOptions slow;
    slow.argv = {"/bin/sleep", "30"};
    slow.timeout = std::chrono::milliseconds(500);
    auto s = box.run(slow);
    EXPECT_TRUE(s.timed_out);
    EXPECT_LT(s.elapsed, std::chrono::seconds(5));
}

TEST(Sandbox, SignalReachesTheCommandItself) {
    REQUIRE_SANDBOX();
    Sandbox box;
    hvtest::RunOptions options;
    options.argv = {"/bin/sh", "-c", "trap 'echo got; exit 7' TERM; sleep 10 >/dev/null 2>&1 & wait"};
    options.signal_after = {SIGTERM, std::chrono::milliseconds(300)};
    auto r = box.run(options);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "got\n");
    EXPECT_LT(r.elapsed, std::chrono::seconds(5));
}

}  // namespace
