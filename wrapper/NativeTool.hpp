#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace Network_tools {

class pipe_registry;

// A native command, its standard output read through a pipe. The command runs in a
// process group of its own, so that it can be stopped together with everything it
// started. Dropping a pipe that was not read to its end stops the command.
class child_pipe {
public:
    // `direct`: the tool was started without the shell in between, so its end by a
    // signal is reported as the shell would have reported it: on standard error, or
    // after its output when `merged_error` (its standard error went to the pipe).
    child_pipe(pid_t pid, int fd, pipe_registry* registry, bool direct = false, bool merged_error = false);
    ~child_pipe();
    child_pipe(const child_pipe&) = delete;
    child_pipe& operator=(const child_pipe&) = delete;

    pid_t pid() const noexcept { return pid_; }
    int fd() const noexcept { return fd_; }

    // Reads everything the command writes, in reads of at most 1024 bytes.
    std::string read_all();
    // The same, but gives up at `deadline` (time_point::max(): never): false when the
    // command had not closed its output by then (what it wrote so far is in `text`). What a
    // command that has ended wrote is read whole, however late the reading starts.
    bool read_all_until(std::chrono::steady_clock::time_point deadline, std::string& text);
    // Closes the pipe, waits for the command and returns its wait status (-1 on failure).
    int close_and_wait();
    // After close_and_wait: what the shell would have added to the output after the
    // command's own (empty but for a directly started command that a signal ended).
    const std::string& trailer() const noexcept { return trailer_; }

private:
    void unlist() noexcept;
    int wait_for_end(bool as_the_shell);

    pid_t pid_;
    int fd_;
    pipe_registry* registry_;
    bool direct_;
    bool merged_error_;
    bool waited_ = false;
    std::string trailer_;
};

using pipe_handle = std::unique_ptr<child_pipe>;

// The process-wide list of running native commands. Adding and removing take a mutex;
// the signal handlers read the list without it (each slot is one atomic process id),
// so a handler never waits for a lock held by the thread it interrupted.
class pipe_registry {
public:
    static constexpr std::size_t capacity = 1024;

    constexpr pipe_registry() = default;
    pipe_registry(const pipe_registry&) = delete;
    pipe_registry& operator=(const pipe_registry&) = delete;

    bool add(pid_t pid);
    void remove(pid_t pid) noexcept;
    std::size_t size() const noexcept;

    // Kills the process group of every listed command and reaps it. Uses only
    // async-signal-safe calls and takes no lock: callable from a signal handler.
    void stop_all() noexcept;

private:
    std::mutex mutex_;
    std::array<std::atomic<pid_t>, capacity> pids_{};
};

// The registry of this process.
extern pipe_registry pipes;

// A command line the launcher can start without the shell: the program's words, and
// whether standard error goes where standard output goes.
struct simple_command {
    std::vector<std::string> words;
    bool merge_error = false;
};

// Splits `command` when it is one simple command made only of plain words (letters,
// digits and + - . / : , @ % _ =) and single-quoted words, '\'' standing for a quote,
// optionally ending in " 2>&1", whose first word is a path (holds a '/', no '=').
// Anything else, however harmless, gives nothing: it is left to the shell.
std::optional<simple_command> split_simple_command(const std::string& command);

// Starts `command` with its standard output on a pipe and lists it in `registry`.
// Returns null (nothing listed) when the command cannot be started. The command line
// means what /bin/sh makes of it; one that split_simple_command splits is started
// directly, saving a shell per tool call, with the environment the shell would pass on
// (when it can tell that environment) and when the program can be executed; otherwise,
// and for every other line, the shell starts it.
pipe_handle launch_bash_command(const std::string& command, pipe_registry& registry);

// Reads the command's whole output, closes the pipe, unlists it and sets `status` to the
// command's exit code (0 when a signal ended it, 255 when it could not be waited for).
// A null handle gives the empty text and leaves `status` untouched.
std::string parse_bash_command_output(pipe_handle handle, int& status);

// The same for a command that must end by `deadline`: one that is still writing then is
// killed with its whole process group, `stopped` is set, `status` left untouched, and what
// it wrote so far returned.
std::string parse_bash_command_output_until(pipe_handle handle, int& status,
                                            std::chrono::steady_clock::time_point deadline, bool& stopped);

}  // namespace Network_tools
