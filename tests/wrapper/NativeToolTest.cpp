#include "blackbox/Sandbox.hpp"
#include "wrapper/NativeTool.hpp"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using Network_tools::launch_bash_command;
using Network_tools::parse_bash_command_output;
using Network_tools::parse_bash_command_output_until;
using Network_tools::pipe_registry;

std::string run(const std::string& command, int& status, pipe_registry& registry) {
    return parse_bash_command_output(launch_bash_command(command, registry), status);
}

TEST(NativeTool, OutputAndExitStatus) {
    struct Case {
        std::string command;
        std::string output;
        int status;
    } const cases[] = {
        {"printf 'one\\ntwo'", "one\ntwo", 0},
        {"echo oops >&2; exit 3", "", 3},
        {"(echo out; echo err >&2; exit 3) 2>&1", "out\nerr\n", 3},
        {"kill -9 $$", "", 0},  // ended by a signal: no exit code
        {"/opt/no/such/HV_tool -v 2>&1", "sh: 1: /opt/no/such/HV_tool: not found\n", 127},
    };
    for (const auto& c : cases) {
        pipe_registry registry;
        int status = -7;
        EXPECT_EQ(run(c.command, status, registry), c.output) << c.command;
        EXPECT_EQ(status, c.status) << c.command;
        EXPECT_EQ(registry.size(), 0u);
    }
}

TEST(NativeTool, ReadsOutputLongerThanOneBufferWhole) {
    pipe_registry registry;
    int status = -1;
    std::string text = run("head -c 100000 /dev/zero | tr '\\0' x; printf '\\000tail'", status, registry);
    ASSERT_EQ(text.size(), 100005u);
    EXPECT_EQ(text.find_first_not_of('x'), 100000u);
    EXPECT_EQ(text.substr(100000), std::string("\0tail", 5));
    EXPECT_EQ(status, 0);
}

TEST(NativeTool, NullHandleLeavesStatusUntouched) {
    int status = 42;
    EXPECT_EQ(parse_bash_command_output(nullptr, status), "");
    EXPECT_EQ(status, 42);
}

TEST(NativeTool, ListedExactlyWhileOpen) {
    pipe_registry registry;
    auto handle = launch_bash_command("echo hi", registry);
    ASSERT_TRUE(handle);
    EXPECT_EQ(registry.size(), 1u);
    int status = -1;
    EXPECT_EQ(parse_bash_command_output(std::move(handle), status), "hi\n");
    EXPECT_EQ(registry.size(), 0u);
}

TEST(NativeTool, DroppedHandleStopsTheCommand) {
    pipe_registry registry;
    pid_t group;
    {
        auto handle = launch_bash_command("sleep 300 & sleep 300", registry);
        ASSERT_TRUE(handle);
        group = handle->pid();
    }
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_FALSE(hvtest::group_alive(group));
}

TEST(NativeTool, ACommandPastItsDeadlineIsStoppedWithWhatItWrote) {
    pipe_registry registry;
    // The line is written before the deadline; the command would then run on for 30 s.
    auto handle = launch_bash_command("echo started; sleep 30 & sleep 30", registry);
    ASSERT_TRUE(handle);
    const pid_t group = handle->pid();
    int status = 77;
    bool stopped = false;
    const auto start = std::chrono::steady_clock::now();
    const std::string text = parse_bash_command_output_until(std::move(handle), status,
                                                             start + std::chrono::milliseconds(500), stopped);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(text, "started\n");
    EXPECT_EQ(status, 77);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // hang guard only
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_FALSE(hvtest::group_alive(group));

    // A command that ends in time is read as usual.
    handle = launch_bash_command("echo done; exit 3", registry);
    ASSERT_TRUE(handle);
    EXPECT_EQ(parse_bash_command_output_until(std::move(handle), status,
                                              std::chrono::steady_clock::now() + std::chrono::seconds(60), stopped),
              "done\n");
    EXPECT_FALSE(stopped);
    EXPECT_EQ(status, 3);
}

TEST(NativeTool, StopAllKillsAndReapsEveryGroup) {
    pipe_registry registry;
    auto a = launch_bash_command("sleep 300", registry);
    auto b = launch_bash_command("sleep 300 & wait", registry);
    ASSERT_TRUE(a && b);
    pid_t ga = a->pid(), gb = b->pid();
    auto started = std::chrono::steady_clock::now();
    registry.stop_all();
    // Far below the commands' own 300 s: stop_all never waits for them to end by themselves.
    EXPECT_LT(std::chrono::steady_clock::now() - started, hvtest::hang_limit(std::chrono::seconds(1)));
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_FALSE(hvtest::group_alive(ga));
    EXPECT_FALSE(hvtest::group_alive(gb));
}

TEST(NativeTool, ConcurrentLaunchesKeepTheirOwnOutput) {
    pipe_registry registry;
    constexpr int threads = 8, per_thread = 25;
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                std::string word = std::to_string(t) + "-" + std::to_string(i);
                int status = -1;
                std::string out = run("echo " + word + "; exit " + std::to_string(i % 5), status, registry);
                if (out != word + "\n" || status != i % 5) {
                    ++wrong[t];
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    }
    EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
