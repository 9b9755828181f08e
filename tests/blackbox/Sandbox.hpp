#pragma once

// Runs the built programs as real processes inside private mount and network namespaces
// (see hv-isolate), with fake native tools, and collects their streams and exit status.

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hvtest {

struct RunResult {
    int status = -1;        // exit status, or 128 + signal number when a signal ended it
    bool timed_out = false;  // the run was killed at its time limit
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

// One call of a fake tool, as the tool received it.
using Argv = std::vector<std::string>;

// What a fake tool does on one call.
struct FakeAnswer {
    std::string out;
    int status = 0;
    double delay_seconds = 0;
    // Calls that must run side by side: before its delay the call waits (at most 60 s) until
    // this many calls of the tool have started. 0: no wait.
    int overlap = 0;
    // Before its delay the call closes its standard output and error and goes on running: the
    // reader sees their end long before the tool's.
    bool close_output = false;
    // The call first starts a child that lets go of its standard output and error and runs on
    // (1000 s) in the call's process group, whatever the call then does.
    bool leave_child = false;
    // Instead of `delay_seconds`: one second longer than the call's own time-out, the number after
    // its "-Q" (none: no delay). Last, so that no answer written field by field in order shifts.
    bool outlast_own_timeout = false;
};

// Bytes written to the program's standard input after a pause.
struct StdinFeed {
    std::chrono::milliseconds delay{0};
    std::string text;
};

// Time limits in tests catch hangs; they never measure speed. The bound for something that
// takes `usual` on an idle machine leaves room for a machine several times slower.
constexpr std::chrono::milliseconds hang_limit(std::chrono::milliseconds usual) {
    return usual * 5 + std::chrono::seconds(10);
}

// The limit of a run when the test gives none: a run that is only slow must never reach it.
constexpr std::chrono::milliseconds default_run_limit{60000};

// A signal sent once the program has shown that it is ready for it, never after a fixed
// time: every sign given must hold (text on standard output, text on standard error, a file
// that exists). When the sign never comes the signal is not sent and the run ends at its
// time limit, as any other hang does.
struct SignalWhen {
    int signal = SIGTERM;
    std::string out_text;
    std::string err_text;
    std::string file;

    static SignalWhen printed(int signal, std::string text) { return {signal, std::move(text), "", ""}; }
    static SignalWhen printed_to_stderr(int signal, std::string text) { return {signal, "", std::move(text), ""}; }
    static SignalWhen file_exists(int signal, std::string path) { return {signal, "", "", std::move(path)}; }
};

struct RunOptions {
    std::vector<std::string> argv;  // argv[0] is the program path
    std::optional<std::string> stdin_text;  // written then closed; nullopt (and no feeds): /dev/null
    std::vector<StdinFeed> stdin_feeds;     // written after stdin_text, each after its pause; the
                                            // feeding stops once the program has closed its input
    bool keep_stdin_open = false;           // after writing, leave the pipe open and silent
    std::chrono::milliseconds timeout = default_run_limit;
    // E.g. SIGTERM once the program has printed that its slow tool runs.
    std::optional<SignalWhen> signal_when;
};

// A private directory under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside the directory (nothing is created).
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class Sandbox {
public:
    Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // True when this process may create namespaces (root). Tests check it through
    // REQUIRE_SANDBOX() (Require.hpp): a skip outside CI, a failure in CI.
    static bool available();

    const std::string& dir() const { return dir_.path(); }

    // Installs a fake tool at `install_path` (under /opt) answering with `answers` in turn;
    // the last answer repeats. Returns the tool's id for calls().
    int add_fake_tool(const std::string& install_path, const std::vector<FakeAnswer>& answers);
    // Installs a real file (a built tool) at `install_path`.
    void add_real_tool(const std::string& install_path, const std::string& source);
    void set_resolv_conf(const std::string& text);
    void set_hosts(const std::string& text);
    // Runs inside an existing named network namespace instead of a fresh empty one.
    void use_netns(const std::string& name) { netns_ = name; }

    // Writes a file into the sandbox directory and returns its path.
    std::string write_file(const std::string& name, const std::string& text) const;
    // Writes a shell script into the sandbox directory and returns its path: `/bin/sh SCRIPT
    // COMMAND...` runs the command with standard output on a FIFO whose only reader has gone.
    std::string write_no_reader_script() const;

    RunResult run(const RunOptions& options) const;
    RunResult run(const std::vector<std::string>& argv, std::optional<std::string> stdin_text = std::nullopt) const;

    // The argument vectors of every call of a fake tool so far (argv[0] excluded).
    std::vector<Argv> calls(int tool) const;
    // The file that records a fake tool's calls: it exists once the tool has been called,
    // a sign for SignalWhen::file that the program under test runs its tool.
    std::string calls_file(int tool) const;
    // The process group of a fake tool's call `call` (counted from 1), 0 when that call has
    // not started: on record before the call's calls-file record. A call stopped before it got
    // that far has none: to know that nothing of a run outlived it, ask left_behind().
    int call_group(int tool, int call) const;
    // A file that appears once call `call` of a fake tool has started and put its start on
    // record: a sign for SignalWhen::file that a later call than the first runs.
    std::string call_started_file(int tool, int call) const;
    // The starts and ends of a fake tool's calls in the order they happened: "start N" and
    // "end N", N counted from 1 as in calls().
    std::vector<std::string> events(int tool) const;

    // The processes of this sandbox's runs still alive (zombies do not count) once up to
    // `grace` has passed for them to go, which it then kills, so that none outlives a failing
    // test: whatever a program left behind, in a process group of its own or not, whether or
    // not it recorded anything. A run's own process group is killed when the run ends, so what
    // is found here escaped it (a tool the program did not stop). They are told by the name of
    // the run's /opt, which every process of a run shows and none of another run: not by their
    // command lines, which are the same in every sandbox. Throws std::logic_error when no run
    // of this sandbox got as far as that mount: there is no answer then.
    std::vector<int> left_behind(std::chrono::milliseconds grace = std::chrono::milliseconds(10000)) const;

private:
    // Where hv-isolate records that a run's /opt is mounted; also the name of that mount.
    std::string run_record() const;

    TempDir dir_;
    std::string resolv_;
    std::string hosts_;
    std::string netns_;
    std::vector<std::string> installs_;
    int tools_ = 0;
};

// Runs a command directly (no namespaces), for helpers such as `ip`.
RunResult run_plain(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = default_run_limit);
RunResult run_plain(const RunOptions& options);

std::string read_file(const std::string& path);
// The text of a file under tests/fixtures, `path` relative to that directory.
std::string fixture(const std::string& path);

// True when the tests run in CI (CI set in the environment, and not to "false" or "0"): there
// a test that cannot get what it needs fails instead of skipping (see Require.hpp).
bool in_ci();

// True while a process of the group is alive (zombies waiting for the system to reap
// them do not count). Waits up to `grace` for the group to go. Throws std::invalid_argument for
// a group number of 0 or less: what a test reads when a group was never recorded, and group 0
// holds the kernel's own threads, which would always be alive.
bool group_alive(int pgid, std::chrono::milliseconds grace = std::chrono::milliseconds(10000));

// Polls `condition` until it holds or `limit` has passed; returns whether it held. For a
// test that must wait until the other side is ready (a file written, a port bound).
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = hang_limit(std::chrono::seconds(2)));

}  // namespace hvtest
