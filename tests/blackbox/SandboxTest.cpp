#include "blackbox/Require.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

// While on, an allocation in any process but this one (a child of fork that has not yet run
// its program) ends that process with status 97 (ChildAllocations.cpp).
void refuse_allocations_in_children(bool on);

namespace {

using hvtest::Sandbox;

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

// Tests start programs from several threads at once. The child of a fork has only the thread
// that forked: an allocation there can wait for ever on an allocator lock that another thread
// held at the fork (a sanitizer's allocator spins on it). The child allocates nothing before it
// runs the program.
TEST(Sandbox, AProgramIsStartedWithoutAnAllocationInTheChild) {
    refuse_allocations_in_children(true);
    const auto r = hvtest::run_plain({"/bin/true"});
    refuse_allocations_in_children(false);
    EXPECT_EQ(r.status, 0) << "the child allocated before it ran the program";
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
    slow.argv = {"/bin/sleep", "300"};
    slow.timeout = std::chrono::milliseconds(500);
    auto s = box.run(slow);
    EXPECT_TRUE(s.timed_out);
    EXPECT_EQ(s.status, 128 + SIGKILL);
    EXPECT_GE(s.elapsed, std::chrono::milliseconds(500));
    EXPECT_LT(s.elapsed, hvtest::hang_limit(std::chrono::milliseconds(500)));
}

// The signal goes to the command once it has shown that its trap is set, however slowly it
// got there; without that sign it is never sent.
TEST(Sandbox, SignalReachesTheCommandOnceItIsReady) {
    REQUIRE_SANDBOX();
    Sandbox box;
    const std::string flag = box.dir() + "/trap-set";
    const std::string trap = "trap 'echo got; exit 7' TERM; ";
    const std::string wait = "; sleep 300 >/dev/null 2>&1 & wait";
    struct Case {
        std::string label;
        std::string script;
        hvtest::SignalWhen when;
        int status;
        std::string out, err;
    } const cases[] = {
        {"line on standard output", "sleep 0.3; " + trap + "echo ready" + wait, hvtest::SignalWhen::printed(SIGTERM, "ready\n"),
         7, "ready\ngot\n", ""},
        {"line on standard error", "sleep 0.3; " + trap + "echo ready >&2" + wait, hvtest::SignalWhen::printed_to_stderr(SIGTERM, "ready\n"),
         7, "got\n", "ready\n"},
        {"file written", "sleep 0.3; " + trap + ": >" + flag + wait, hvtest::SignalWhen::file_exists(SIGTERM, flag), 7, "got\n", ""},
        {"every sign is needed", trap + "echo ready; sleep 0.3; echo set >&2" + wait, {SIGTERM, "ready", "set", ""},
         7, "ready\ngot\n", "set\n"},
        {"no sign, no signal", trap + "echo waiting; sleep 1", hvtest::SignalWhen::printed(SIGTERM, "ready"), 0, "waiting\n", ""},
    };
    for (const auto& c : cases) {
        hvtest::RunOptions options;
        options.argv = {"/bin/sh", "-c", c.script};
        options.signal_when = c.when;
        auto r = box.run(options);
        EXPECT_EQ(r.status, c.status) << c.label << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
    }
}

// A process group that was never recorded (0, or a negative number) is a fault of the test,
// never an answer: group 0 holds the kernel's own threads and would always be alive.
TEST(GroupAlive, RefusesAGroupThatWasNeverRecorded) {
    for (const int pgid : {0, -1}) {
        EXPECT_THROW(hvtest::group_alive(pgid, std::chrono::milliseconds(0)), std::invalid_argument) << pgid;
    }
}

// What a run leaves behind is found whatever it recorded, and only in its own sandbox: a
// process that left the run's group for a session of its own is found by its id, in no other
// sandbox, and stopped. Before any run there is nothing to look for.
TEST(Sandbox, LeftBehindIsWhatARunLeftRunning) {
    REQUIRE_SANDBOX();
    Sandbox box;
    Sandbox other;
    EXPECT_THROW(box.left_behind(std::chrono::milliseconds(0)), std::logic_error);
    const std::string escaped = box.dir() + "/escaped";
    // The run ends once the escaped process has written its id, from its own session.
    auto r = box.run({"/bin/sh", "-c",
                      "setsid /bin/sh -c 'echo $$ >\"$0.new\"; mv \"$0.new\" \"$0\"; exec sleep 1000' " + escaped +
                          " </dev/null >/dev/null 2>&1 &\n"
                          "i=0; while [ ! -s " + escaped + " ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i + 1)); done\n"
                          "[ -s " + escaped + " ]"});
    ASSERT_EQ(r.status, 0) << r.err;
    const int pid = std::stoi(hvtest::read_file(escaped));
    struct Stop {
        int pid;
        ~Stop() { kill(pid, SIGKILL); }  // should left_behind have missed it
    } const stop{pid};
    ASSERT_GT(pid, 0);
    ASSERT_EQ(other.run({"/bin/true"}).status, 0);
    EXPECT_EQ(other.left_behind(std::chrono::milliseconds(0)), std::vector<int>{});
    EXPECT_EQ(box.left_behind(std::chrono::milliseconds(0)), std::vector<int>{pid});
    // Stopped by the look that found it.
    EXPECT_EQ(box.left_behind(), std::vector<int>{});
}

// A skip for want of root or a lab is a failure in CI, with the same reason.
TEST(Require, SkipsOutsideCiAndFailsInCi) {
    const std::string probe = std::string(HV_TEST_BIN_DIR) + "/require_probe";
    struct Case {
        std::vector<std::string> env;
        int status;
        std::string seen;
    } const cases[] = {
        {{"-u", "CI"}, 0, "[  SKIPPED ]"},
        {{"CI=false"}, 0, "[  SKIPPED ]"},
        {{"CI=true"}, 1, "[  FAILED  ]"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        argv.push_back(probe);
        auto r = hvtest::run_plain(argv);
        EXPECT_EQ(r.status, c.status) << c.env.back() << ": " << r.out;
        EXPECT_NE(r.out.find(c.seen), std::string::npos) << c.env.back() << ": " << r.out;
        EXPECT_NE(r.out.find("needs a unicorn"), std::string::npos) << c.env.back() << ": " << r.out;
        EXPECT_EQ(r.out.find("ran on"), std::string::npos) << c.env.back() << ": " << r.out;
    }
}

}  // namespace
