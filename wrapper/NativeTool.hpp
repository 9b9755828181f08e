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

#include "wrapper/Exception.hpp"

namespace Network_tools {

// The most text one native command may write. A real answer stays far below it (a zone
// transfer of 17,000 records is 3.6 MB of text); a tool that streams without end is stopped
// there instead of filling the probe's memory.
inline constexpr std::size_t tool_output_limit = 64u * 1024u * 1024u;

// Thrown by the readers when a command writes more than tool_output_limit bytes; the command
// has been stopped with its whole process group by then. Code 0 and no document, like every
// framework error: each tool reports it as its own error for an output it cannot use.
class tool_output_overflow : public exception {
public:
    explicit tool_output_overflow(std::size_t limit);
    ~tool_output_overflow() override;
};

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

    // Reads everything the command writes, in reads of at most 1024 bytes. Throws
    // tool_output_overflow past tool_output_limit, the command stopped.
    std::string read_all();
    // The same, but gives up at `deadline` (time_point::max(): never): false when the
    // command had not closed its output by then (what it wrote so far is in `text`). What a
    // command that has ended wrote is read whole, however late the reading starts.
    bool read_all_until(std::chrono::steady_clock::time_point deadline, std::string& text);
    // Closes the pipe and waits for the command to end, at most until `deadline`: false when
    // it still runs then (it may have closed its output and gone on). Reaps nothing: the
    // command is then either waited for with close_and_wait or stopped by dropping the handle.
    bool ends_by(std::chrono::steady_clock::time_point deadline);
    // Closes the pipe, waits for the command and returns its wait status (-1 on failure).
    // What the command left running in its process group is killed before it is reaped.
    int close_and_wait();
    // After close_and_wait: what the shell would have added to the output after the
    // command's own (empty but for a directly started command that a signal ended).
    const std::string& trailer() const noexcept { return trailer_; }

private:
    int wait_for_end(bool as_the_shell);
    // Kills the command's process group and reaps it (the handle is then done).
    void stop() noexcept;

    pid_t pid_;
    int fd_;
    pipe_registry* registry_;
    bool direct_;
    bool merged_error_;
    bool waited_ = false;
    std::size_t received_ = 0;
    std::string trailer_;
};

using pipe_handle = std::unique_ptr<child_pipe>;

// The process-wide list of running native commands. Adding and removing take a mutex, held
// only while a slot changes and with the handled signals blocked: no thread waits while it
// holds it, and no handler runs on its holder. The signal handlers read the list without it
// (each slot is one atomic process id), so a handler never waits for a lock held by the
// thread it interrupted, nor for a start that waits for such a lock.
//
// Every listing and unlisting is also told to the process's watchdog (ToolWatchdog.hpp),
// started with the first command, that kills the process groups still listed once this process
// has gone, however it went. A listed command's group is thus never left behind, the command's
// own children included, which a parent-death signal on the command alone would not give; and
// a command that ends, however it ends, takes its group along before it is unlisted. A change
// is told once the lock is released (telling may wait for room): a listing before its start ends,
// an unlisting before the command is reaped, so that the watchdog never lists a number that may
// have passed to another process.
class pipe_registry {
public:
    static constexpr std::size_t capacity = 1024;

    constexpr pipe_registry() = default;
    pipe_registry(const pipe_registry&) = delete;
    pipe_registry& operator=(const pipe_registry&) = delete;

    // Lists `pid`; called within a start (between enter_start and leave_start, the handled
    // signals blocked). False when the list is full.
    bool add(pid_t pid);
    // Unlists `pid`; with `end_group`, kills its process group first (the command has ended but
    // is not reaped, so the group's number is still its own). False when it was not listed, or
    // once stop_all has begun: stop_all ends it and reaps it. Nothing waits between the taking
    // of its slot and the end of its group, and stop_all waits for that.
    bool remove(pid_t pid, bool end_group = false) noexcept;
    std::size_t size() const noexcept;

    // Kills the process group of every listed command and reaps it. Uses only
    // async-signal-safe calls and takes no lock: callable from a signal handler. A command
    // that another thread is starting meanwhile is waited for until it is listed (a start
    // takes milliseconds; the wait is bounded all the same), and no command starts after it:
    // every caller is ending the process: the watchdog is hurried (no change waits for it any
    // more), and an unlisting that the handler interrupted on its own thread is completed.
    void stop_all() noexcept;

    // Around the start and listing of one command: false, nothing to leave, once stop_all has
    // begun (the command must not start).
    bool enter_start() noexcept;
    void leave_start() noexcept;

private:
    std::mutex mutex_;
    std::array<std::atomic<pid_t>, capacity> pids_{};
    std::atomic<int> starting_{0};
    std::atomic<int> unlisting_{0};  // unlistings between the taking of a slot and the end of the group
    std::atomic<bool> stopping_{false};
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

// Reads the command's whole output, closes the pipe, ends what the command left running in its
// process group, unlists it and sets `status` to the command's exit code (0 when a signal ended
// it, 255 when it could not be waited for).
// A null handle gives the empty text and leaves `status` untouched.
std::string parse_bash_command_output(pipe_handle handle, int& status);

// The same for a command that must end by `deadline`: one that is still running then (still
// writing, or gone on after closing its output) is killed with its whole process group,
// `stopped` is set, `status` left untouched, and what it wrote so far returned.
std::string parse_bash_command_output_until(pipe_handle handle, int& status,
                                            std::chrono::steady_clock::time_point deadline, bool& stopped);

}  // namespace Network_tools
