#pragma once

// Runs the built programs as real processes inside private mount and network namespaces
// (see hv-isolate), with fake native tools, and collects their streams and exit status.

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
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
};

// Bytes written to the program's standard input after a pause.
struct StdinFeed {
    std::chrono::milliseconds delay{0};
    std::string text;
};

struct RunOptions {
    std::vector<std::string> argv;  // argv[0] is the program path
    std::optional<std::string> stdin_text;  // written then closed; nullopt (and no feeds): /dev/null
    std::vector<StdinFeed> stdin_feeds;     // written after stdin_text, each after its pause
    bool keep_stdin_open = false;           // after writing, leave the pipe open and silent
    std::chrono::milliseconds timeout{20000};
    // Sent after the given delay, e.g. SIGTERM while a slow tool runs.
    std::optional<std::pair<int, std::chrono::milliseconds>> signal_after;
};

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // True when this process may create namespaces (root); tests skip otherwise.
    static bool available();

    const std::string& dir() const { return dir_; }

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

    RunResult run(const RunOptions& options) const;
    RunResult run(const std::vector<std::string>& argv, std::optional<std::string> stdin_text = std::nullopt) const;

    // The argument vectors of every call of a fake tool so far (argv[0] excluded).
    std::vector<Argv> calls(int tool) const;

private:
    std::string dir_;
    std::string resolv_;
    std::string hosts_;
    std::string netns_;
    std::vector<std::string> installs_;
    int tools_ = 0;
};

// Runs a command directly (no namespaces), for helpers such as `ip`.
RunResult run_plain(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(20));
RunResult run_plain(const RunOptions& options);

std::string read_file(const std::string& path);

// True while a process of the group is alive (zombies waiting for the system to reap
// them do not count). Waits up to `grace` for the group to go.
bool group_alive(int pgid, std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

}  // namespace hvtest
