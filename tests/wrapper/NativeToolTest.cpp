#include "blackbox/Sandbox.hpp"
#include "wrapper/NativeTool.hpp"
#include "wrapper/Shell.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// The one set-up call of a tool's start that is made to fail, as it fails when memory runs out
// (the file actions grow a list), or none: the calls of this program reach the C library through
// these.
std::atomic<const char*> failing_spawn_setup{nullptr};

template <typename Function>
Function* next_definition(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

extern "C" int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int new_fd) {
    const char* failing = failing_spawn_setup.load();
    if (failing != nullptr && std::string_view(failing) == "posix_spawn_file_actions_adddup2") {
        return ENOMEM;
    }
    static auto* const next = next_definition<int(posix_spawn_file_actions_t*, int, int)>(
        "posix_spawn_file_actions_adddup2");
    return next(actions, fd, new_fd);
}

extern "C" int posix_spawnattr_setsigdefault(posix_spawnattr_t* attributes, const sigset_t* signals) {
    const char* failing = failing_spawn_setup.load();
    if (failing != nullptr && std::string_view(failing) == "posix_spawnattr_setsigdefault") {
        return EINVAL;
    }
    static auto* const next =
        next_definition<int(posix_spawnattr_t*, const sigset_t*)>("posix_spawnattr_setsigdefault");
    return next(attributes, signals);
}

namespace {

using Network_tools::launch_bash_command;
using Network_tools::parse_bash_command_output;
using Network_tools::parse_bash_command_output_until;
using Network_tools::pipe_registry;
using Network_tools::split_simple_command;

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

// A set-up call of the start that fails leaves an incomplete set-up, which must start nothing: a
// tool started without its output on the pipe writes on this program's standard output, where
// the callers read the one result document. Started directly and through the shell alike; the
// caller learns why.
TEST(NativeTool, FailedStartSetUpStartsNothing) {
    struct Case {
        const char* call;
        int error;
    } const cases[] = {{"posix_spawn_file_actions_adddup2", ENOMEM}, {"posix_spawnattr_setsigdefault", EINVAL}};
    hvtest::TempDir dir;
    const std::string output_file = dir.file("stdout");
    for (const auto& c : cases) {
        for (const std::string command : {"/bin/echo started directly", "echo started through the shell"}) {
            SCOPED_TRACE(std::string(c.call) + ": " + command);
            std::fflush(stdout);
            const int saved = ::dup(STDOUT_FILENO);
            const int into = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(saved, 0);
            ASSERT_GE(into, 0);
            ASSERT_EQ(::dup2(into, STDOUT_FILENO), STDOUT_FILENO);
            ::close(into);
            pipe_registry registry;
            failing_spawn_setup = c.call;
            errno = 0;
            auto handle = launch_bash_command(command, registry);
            const int error = errno;
            failing_spawn_setup = nullptr;
            const bool started = handle != nullptr;
            int status = -1;
            // What was started has ended once its output is read whole.
            const std::string piped = parse_bash_command_output(std::move(handle), status);
            ASSERT_EQ(::dup2(saved, STDOUT_FILENO), STDOUT_FILENO);
            ::close(saved);
            EXPECT_FALSE(started);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(piped, "");
            EXPECT_EQ(hvtest::read_file(output_file), "");
            EXPECT_EQ(registry.size(), 0u);
        }
    }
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

// A command that leaves a child running (one that let go of the output) and ends: the child
// ends with it, through the shell or started directly, read to its end or against a deadline.
TEST(NativeTool, WhatACommandLeavesInItsGroupEndsWithIt) {
    for (const std::string command : {"sleep 300 >/dev/null 2>&1 & echo started",
                                      "/bin/sh -c 'sleep 300 >/dev/null 2>&1 & echo started'"}) {
        for (const bool until : {false, true}) {
            SCOPED_TRACE(command + (until ? ", with a deadline" : ""));
            pipe_registry registry;
            auto handle = launch_bash_command(command, registry);
            ASSERT_TRUE(handle);
            const pid_t group = handle->pid();
            int status = 77;
            bool stopped = true;
            const std::string text =
                until ? parse_bash_command_output_until(std::move(handle), status,
                                                        std::chrono::steady_clock::now() + std::chrono::seconds(60), stopped)
                      : parse_bash_command_output(std::move(handle), status);
            EXPECT_EQ(text, "started\n");
            EXPECT_EQ(status, 0);
            EXPECT_FALSE(until && stopped);
            EXPECT_EQ(registry.size(), 0u);
            EXPECT_FALSE(hvtest::group_alive(group)) << "the command's child outlived it";
            ::kill(-group, SIGKILL);
        }
    }
}

TEST(NativeTool, ACommandPastItsDeadlineIsStoppedWithWhatItWrote) {
    // Through the shell, and started directly; still writing, or gone on without its output
    // (the reader sees its end at once, the command's end never comes). Each says when its line
    // is written (a file of a name the shell takes unquoted).
    hvtest::TempDir dir;
    const std::string written = dir.file("written");
    for (const std::string& command :
         {"echo started; : >" + written + "; sleep 30 & sleep 30",
          "/bin/sh -c 'echo started; : >" + written + "; sleep 30 & sleep 30'",
          "echo started; : >" + written + "; exec >&- 2>&-; sleep 30",
          "/bin/sh -c 'echo started; : >" + written + "; exec >&- 2>&-; sleep 30 & sleep 30'"}) {
        SCOPED_TRACE(command);
        ::unlink(written.c_str());
        pipe_registry registry;
        auto handle = launch_bash_command(command, registry);
        ASSERT_TRUE(handle);
        const pid_t group = handle->pid();
        int status = 77;
        bool stopped = false;
        // The deadline comes once the line is written (however long a busy machine takes to start
        // the shell); the command would then run on for 30 s.
        ASSERT_TRUE(hvtest::wait_until([&] { return ::access(written.c_str(), F_OK) == 0; }));
        const auto start = std::chrono::steady_clock::now();
        const std::string text =
            parse_bash_command_output_until(std::move(handle), status, start + std::chrono::milliseconds(500), stopped);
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
}

TEST(NativeTool, OutputOfACommandThatEndedIsReadWholePastTheDeadline) {
    // The command has ended (and written more than one read takes) before anyone reads: a
    // deadline already gone by stops nothing.
    pipe_registry registry;
    auto handle = launch_bash_command("head -c 50000 /dev/zero | tr '\\0' x; exit 4", registry);
    ASSERT_TRUE(handle);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(handle->pid()), &info, WEXITED | WNOWAIT), 0);
    int status = 77;
    bool stopped = true;
    const auto gone_by = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const std::string text = parse_bash_command_output_until(std::move(handle), status, gone_by, stopped);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(text, std::string(50000, 'x'));
    EXPECT_EQ(status, 4);

    // One that is still writing is stopped all the same, after no more than the pipe held.
    handle = launch_bash_command("exec yes", registry);
    ASSERT_TRUE(handle);
    const pid_t group = handle->pid();
    const std::string flood = parse_bash_command_output_until(std::move(handle), status, gone_by, stopped);
    EXPECT_TRUE(stopped);
    EXPECT_LE(flood.size(), std::size_t{1} << 21);
    EXPECT_EQ(status, 4);
    EXPECT_FALSE(hvtest::group_alive(group));
}

// A command that writes without end is stopped, with its whole group, once it passes the bound;
// the reader throws the error that each tool turns into its own, and nothing is left listed.
TEST(NativeTool, OutputPastTheBoundStopsTheCommand) {
    for (const std::string command : {"yes & yes", "/bin/sh -c 'yes & yes'"}) {
        SCOPED_TRACE(command);
        pipe_registry registry;
        auto handle = launch_bash_command(command, registry);
        ASSERT_TRUE(handle);
        const pid_t group = handle->pid();
        int status = 77;
        try {
            parse_bash_command_output(std::move(handle), status);
            ADD_FAILURE() << "read to an end that never comes";
        } catch (const Network_tools::tool_output_overflow& e) {
            EXPECT_STREQ(e.what(), "Native tool output over the limit of 67108864 bytes");
            EXPECT_EQ(e.error_code(), 0);
            EXPECT_FALSE(e.need_JSON_output());
        }
        EXPECT_EQ(status, 77);
        EXPECT_EQ(registry.size(), 0u);
        EXPECT_FALSE(hvtest::group_alive(group));
    }
    // Exactly the bound is still an output.
    pipe_registry registry;
    int status = -1;
    const std::string text =
        run("head -c " + std::to_string(Network_tools::tool_output_limit) + " /dev/zero", status, registry);
    EXPECT_EQ(text.size(), Network_tools::tool_output_limit);
    EXPECT_EQ(status, 0);
}

// Whatever this process ignores or blocks, a tool starts with every signal at its default
// action and none blocked, directly and through the shell.
TEST(NativeTool, ToolsStartWithDefaultSignalSettings) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved[3];
    const int ignored[] = {SIGPIPE, SIGINT, SIGTERM};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(::sigaction(ignored[i], &ignore, &saved[i]), 0);
    }
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGHUP);
    sigaddset(&blocked, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
    std::vector<std::string> outputs;
    for (const std::string command : {"/bin/grep -E '^Sig(Blk|Ign):' /proc/self/status",
                                      "grep -E '^Sig(Blk|Ign):' /proc/self/status"}) {
        pipe_registry registry;
        int status = -1;
        outputs.push_back(run(command, status, registry));
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    for (int i = 0; i < 3; ++i) {
        ::sigaction(ignored[i], &saved[i], nullptr);
    }
    // The C library's own signals (from 32 up to the first real-time one it hands out) are
    // its business, not the tool's.
    unsigned long long library_own = 0;
    for (int number = 32; number < SIGRTMIN; ++number) {
        library_own |= 1ULL << (number - 1);
    }
    for (const auto& out : outputs) {
        unsigned long long blocked_mask = ~0ULL, ignored_mask = ~0ULL;
        ASSERT_EQ(std::sscanf(out.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx\n", &blocked_mask, &ignored_mask), 2) << out;
        EXPECT_EQ(blocked_mask & ~library_own, 0u) << out;
        EXPECT_EQ(ignored_mask & ~library_own, 0u) << out;
    }
}

TEST(NativeTool, StopAllKillsAndReapsEveryGroup) {
    pipe_registry registry;
    auto a = launch_bash_command("sleep 300", registry);
    auto b = launch_bash_command("sleep 300 & wait", registry);
    auto c = launch_bash_command("/bin/sh -c 'sleep 300 & sleep 300'", registry);  // started without a shell
    ASSERT_TRUE(a && b && c);
    pid_t ga = a->pid(), gb = b->pid(), gc = c->pid();
    auto started = std::chrono::steady_clock::now();
    registry.stop_all();
    // Far below the commands' own 300 s: stop_all never waits for them to end by themselves.
    EXPECT_LT(std::chrono::steady_clock::now() - started, hvtest::hang_limit(std::chrono::seconds(1)));
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_FALSE(hvtest::group_alive(ga));
    EXPECT_FALSE(hvtest::group_alive(gb));
    EXPECT_FALSE(hvtest::group_alive(gc));
}

// A handler that stops every command while another thread has started one but not yet listed
// it waits for the listing, and stops that command too; nothing starts after it.
TEST(NativeTool, StopAllTakesACommandListedWhileItRuns) {
    pipe_registry registry;
    ASSERT_TRUE(registry.enter_start());  // this thread is starting a command
    const pid_t command = ::fork();
    ASSERT_GE(command, 0);
    if (command == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(command, command);
    std::thread stopper([&] { registry.stop_all(); });
    // Once the stop has begun, no other start is let in.
    const bool refused = hvtest::wait_until([&] {
        if (!registry.enter_start()) {
            return true;
        }
        registry.leave_start();
        return false;
    });
    EXPECT_TRUE(refused);
    ASSERT_TRUE(registry.add(command));  // listed only now
    registry.leave_start();
    stopper.join();
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_FALSE(hvtest::group_alive(command));
    if (::kill(-command, SIGKILL) == 0) {  // a failure leaves no 300 s sleeper behind
        ::waitpid(command, nullptr, 0);
    }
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
                // Odd threads start their command directly, even ones through the shell.
                const std::string script = "echo " + word + "; exit " + std::to_string(i % 5);
                std::string out = run(t % 2 == 1 ? "/bin/sh -c '" + script + "'" : script, status, registry);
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

// Which command lines are started without the shell, and as which words.
TEST(NativeTool, SplitsOnlyPlainCommandLines) {
    using words = std::vector<std::string>;
    struct Case {
        std::string line;
        bool split;
        words expected;
        bool merge_error;
    } const cases[] = {
        {"/usr/bin/dig -u +cd +tries=1 +timeout=1.500 @127.0.0.53 -p 53 -t a www.example.test 2>&1",
         true,
         {"/usr/bin/dig", "-u", "+cd", "+tries=1", "+timeout=1.500", "@127.0.0.53", "-p", "53", "-t", "a",
          "www.example.test"},
         true},
        {"/opt/t/HV_traceroute -I -4 -w 2,0,0 -n fe80::1%eth0 2>&1",
         true,
         {"/opt/t/HV_traceroute", "-I", "-4", "-w", "2,0,0", "-n", "fe80::1%eth0"},
         true},
        {"/bin/x a  \tb", true, {"/bin/x", "a", "b"}, false},
        {"  /bin/x   ", true, {"/bin/x"}, false},
        {"/bin/x 'two words' '' 'it'\\''s' ab'c d'e", true, {"/bin/x", "two words", "", "it's", "abc de"}, false},
        {"/bin/x '$HOME `id` \"q\" \\ ; | & < > * ? [a] ~ # = {a,b}'",
         true,
         {"/bin/x", "$HOME `id` \"q\" \\ ; | & < > * ? [a] ~ # = {a,b}"},
         false},
        {"/bin/x 'line\nbreak'", true, {"/bin/x", "line\nbreak"}, false},
        {"/bin/x \\''\\'", true, {"/bin/x", "'\\"}, false},
        {"'/opt/my tools/HV_dig' -v 2>&1", true, {"/opt/my tools/HV_dig", "-v"}, true},
        {"/bin/x a=b", true, {"/bin/x", "a=b"}, false},
        {"/bin/x\t2>&1", true, {"/bin/x"}, true},
        // Left to the shell.
        {"", false, {}, false},
        {" 2>&1", false, {}, false},
        {"''", false, {}, false},
        {"dig -v", false, {}, false},      // looked up on PATH
        {"echo hi", false, {}, false},     // a built-in
        {"A=1 /bin/x", false, {}, false},  // an assignment
        {"/bin/x=y a", false, {}, false},
        {"/bin/x $HOME", false, {}, false},
        {"/bin/x `id`", false, {}, false},
        {"/bin/x \"a\"", false, {}, false},
        {"/bin/x a\\ b", false, {}, false},
        {"/bin/x a\\", false, {}, false},
        {"/bin/x a; id", false, {}, false},
        {"/bin/x a | id", false, {}, false},
        {"/bin/x a & id", false, {}, false},
        {"/bin/x a && id", false, {}, false},
        {"/bin/x < /dev/null", false, {}, false},
        {"/bin/x > /dev/null", false, {}, false},
        {"/bin/x 2>/dev/null", false, {}, false},
        {"/bin/x 2>&1 2>&1", false, {}, false},
        {"/bin/x a2>&1", false, {}, false},
        {"/bin/x *", false, {}, false},
        {"/bin/x a?", false, {}, false},
        {"/bin/x [ab]", false, {}, false},
        {"/bin/x ~", false, {}, false},
        {"/bin/x #comment", false, {}, false},
        {"/bin/x a\nid", false, {}, false},
        {"/bin/x (a)", false, {}, false},
        {"/bin/x {a,b}", false, {}, false},
        {"/bin/x !", false, {}, false},
        {"/bin/x 'open", false, {}, false},
        {"/bin/x 'open 2>&1", false, {}, false},
        {"/bin/x 'a\\'b'", false, {}, false},  // no escapes inside quotes: this leaves one open
        {std::string("/bin/x a\0b", 10), false, {}, false},
        {std::string("/bin/x 'a\0b'", 12), false, {}, false},
    };
    for (const auto& c : cases) {
        const auto split = split_simple_command(c.line);
        ASSERT_EQ(split.has_value(), c.split) << c.line;
        if (split) {
            EXPECT_EQ(split->words, c.expected) << c.line;
            EXPECT_EQ(split->merge_error, c.merge_error) << c.line;
        }
    }
    // What the quoting of a hostile text gives always splits back into that text.
    for (const std::string text : {"", "'", "a'; id; '", "$(id)", "a\nb", "\\'\\"}) {
        const auto split = split_simple_command("/bin/x " + Network_tools::shell_quote(text));
        ASSERT_TRUE(split) << text;
        EXPECT_EQ(split->words, (words{"/bin/x", text}));
    }
}

// Sets the environment for a block and puts the old one back at its end.
class environment_swap {
public:
    explicit environment_swap(std::vector<std::string> entries) : entries_(std::move(entries)), saved_(environ) {
        for (auto& entry : entries_) {
            pointers_.push_back(entry.data());
        }
        pointers_.push_back(nullptr);
        environ = pointers_.data();
    }
    ~environment_swap() { environ = saved_; }
    environment_swap(const environment_swap&) = delete;
    environment_swap& operator=(const environment_swap&) = delete;

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
    char** saved_;
};

std::string here() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
}

struct outcome {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs `command` through the launcher, the launching process's standard error captured.
outcome launch(const std::string& command) {
    pipe_registry registry;
    outcome result;
    testing::internal::CaptureStderr();
    result.out = run(command, result.status, registry);
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// A command line started directly behaves as it does through the shell: the same
// command with a ';' after it, which only the shell can start.
TEST(NativeTool, StartedDirectlyAsThroughTheShell) {
    hvtest::TempDir dir;
    const std::string no_exec = dir.file("no-exec"), script = dir.file("script");
    std::ofstream(no_exec) << "#!/bin/sh\necho never\n";
    std::ofstream(script) << "echo \"script $1\"\n";  // no #! line: the shell runs it itself
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    // Core files would leave the machine's core handler in the picture.
    rlimit old_core{};
    getrlimit(RLIMIT_CORE, &old_core);
    rlimit no_core = old_core;
    no_core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &no_core);
    environment_swap environment({"PWD=" + here(), "PATH=/usr/bin:/bin", "LC_ALL=C"});

    const std::string cases[] = {
        "/usr/bin/printf '%s|' plain 'two words' '' 'it'\\''s' 'a\nb' '$HOME;`id`'",
        "/bin/sh -c 'echo out; echo err >&2; exit 3' 2>&1",
        "/bin/sh -c 'echo out; echo err >&2; exit 3'",
        "/bin/sh -c 'exit 255'",
        "/bin/sh -c 'echo half; kill -KILL $$'",
        "/bin/sh -c 'kill -TERM $$' 2>&1",
        "/bin/sh -c 'kill -SEGV $$'",
        "/bin/sh -c 'kill -ABRT $$'",
        "/bin/sh -c 'kill -USR1 $$'",
        "/bin/sh -c 'kill -INT $$'",
        "/bin/sh -c 'kill -PIPE $$'",
        "/opt/no/such/HV_tool -v 2>&1",
        "/opt/no/such/HV_tool -v",
        "'" + no_exec + "' 2>&1",
        "'" + script + "' x 2>&1",
        "'" + dir.path() + "' 2>&1",
    };
    for (const auto& command : cases) {
        ASSERT_TRUE(split_simple_command(command)) << command;
        const outcome direct = launch(command);
        const outcome shell = launch(command + ";");
        EXPECT_EQ(direct.out, shell.out) << command;
        EXPECT_EQ(direct.err, shell.err) << command;
        EXPECT_EQ(direct.status, shell.status) << command;
    }
    setrlimit(RLIMIT_CORE, &old_core);
    // A few of them spelled out, so that both ways cannot go wrong together.
    EXPECT_EQ(launch(cases[0]).out, "plain|two words||it's|a\nb|$HOME;`id`|");
    const outcome killed = launch(cases[4]);
    EXPECT_EQ(killed.out, "half\n");
    EXPECT_EQ(killed.err, "Killed\n");
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    const outcome merged = launch(cases[5]);  // the shell's word goes where " 2>&1" sends it
    EXPECT_EQ(merged.out, "Terminated\n");
    EXPECT_EQ(merged.err, "");
    EXPECT_EQ(merged.status, 128 + SIGTERM);
    EXPECT_EQ(launch(cases[9]).err, "");
    EXPECT_EQ(launch(cases[11]).out, "sh: 1: /opt/no/such/HV_tool: not found\n");
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The tool gets the environment it gets through the shell, whatever the probe's own
// environment holds; and with an ordinary one it is the probe's own child, no shell between.
TEST(NativeTool, EnvironmentAsThroughTheShell) {
    const std::string pwd = "PWD=" + here(), pid = std::to_string(getpid());
    struct Case {
        std::string label;
        std::vector<std::string> environment;
        bool direct;
    } const cases[] = {
        {"ordinary", {pwd, "PATH=/usr/bin:/bin", "HOME=/root", "_=x", "LINENO=4", "IFS= \t\n"}, true},
        {"PPID of the probe", {pwd, "PPID=" + pid}, true},
        {"no PWD", {"PATH=/usr/bin:/bin"}, true},
        {"stale PWD", {"PWD=/proc"}, true},
        {"relative PWD", {"PWD=."}, true},
        {"IFS", {pwd, "IFS=x"}, false},
        {"OPTIND", {pwd, "OPTIND=3"}, false},
        {"other PPID", {pwd, "PPID=1"}, false},
        {"name with '-'", {pwd, "a-b=c"}, false},
        {"name with a digit first", {pwd, "1A=c"}, false},
        {"no '='", {pwd, "LONELY"}, false},
        {"twice", {pwd, "A=1", "A=2"}, false},
    };
    for (const auto& c : cases) {
        environment_swap environment(c.environment);
        EXPECT_EQ(sorted_lines(launch("/usr/bin/env").out), sorted_lines(launch("/usr/bin/env;").out)) << c.label;
        EXPECT_EQ(launch("/bin/sh -c 'echo $PPID'").out == pid + "\n", c.direct) << c.label;
    }
}

}  // namespace
